// A session: the settings every AWS call of this process shares (region,
// profile, retries, transport) and its cached credentials.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "aws/credentials.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "aws/shared_config.hpp"
#include "aws/sigv4.hpp"
#include "core/result/result.hpp"

namespace aws {

// Seams and limits; the defaults are the real process, clock and network.
struct SessionOptions {
  Env env = ProcessEnv();
  std::shared_ptr<HttpClient> http;  // null: libcurl with AWS_CA_BUNDLE
  Clock clock = SystemClock();
  Sleeper sleep = RealSleeper();
  Jitter jitter = RandomJitter();
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds timeout{15000};  // per attempt
  std::string containerBaseUrl = "http://169.254.170.2";
};

struct Session {
  Env env;
  SharedConfig shared;
  std::string region;
  RetryPolicy retry;
  std::shared_ptr<HttpClient> http;
  Clock clock;
  Sleeper sleep;
  Jitter jitter;
  std::chrono::milliseconds connectTimeout{};
  std::chrono::milliseconds timeout{};
  // Resolved on first use: a session can be made without any credentials.
  std::shared_ptr<CredentialsCache> credentials;
};

// Loads the shared files, the region and the retry settings. Fails on a
// malformed shared file, a missing profile, "You must specify a region." or
// a bad AWS_MAX_ATTEMPTS.
result::Result<std::shared_ptr<Session>> NewSession(SessionOptions options = {});

}  // namespace aws
