// A session: the settings every AWS call of this process shares (region,
// profile, retries, transport) and its cached credentials.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "aws/credentials/credentials.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/seams.hpp"
#include "aws/shared_config.hpp"
#include "aws/ssm/retry.hpp"
#include "aws/ssm/sigv4.hpp"
#include "aws/transport/http.hpp"
#include "core/result/result.hpp"

namespace aws {

// Seams and limits. The seams must outlive the session.
struct SessionOptions {
  Seams seams;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds timeout{15000};  // per attempt
  std::string containerBaseUrl = "http://169.254.170.2";
};

// The settings are read when the session is first used (Resolve), not when
// it is made: a program can make its session and client at start and still
// run its print-only paths where no region or no shared file is configured.
struct Session {
  explicit Session(const SessionOptions& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Seams seams;
  std::chrono::milliseconds connectTimeout{};
  std::chrono::milliseconds timeout{};
  std::string containerBaseUrl;

  // Every secret of the session: its credentials, the tokens that fetched
  // them and the decrypted values it read. No error text shows one.
  Secrets secrets;

  // Filled by Resolve.
  SharedConfig shared;
  std::string region;
  RetryPolicy retry;
  // Made by seams.http with AWS_CA_BUNDLE, the environment and `secrets`.
  std::unique_ptr<HttpClient> http;
  // Resolved on first use: a session can be made without any credentials.
  std::shared_ptr<CredentialsCache> credentials;
  // Server time minus `seams.clock`'s wall time, learnt from a clock-skew
  // error; requests are signed at that wall time + clockOffset.
  std::chrono::system_clock::duration clockOffset{};

  // Loads the shared files, the region and the retry settings and sets up
  // the transport and the credentials cache, once: after the first success
  // it returns success at once; after a failure the next call tries again.
  // Fails on a malformed shared file, a missing profile, "You must specify a
  // region.", a bad AWS_MAX_ATTEMPTS or a bad AWS_RETRY_MODE.
  result::Error Resolve();
  bool resolved() const { return resolved_; }

 private:
  bool resolved_ = false;
};

// Makes a session from `options`. Nothing is read yet (see Session::Resolve),
// so no setting can make this fail; callers still check the error.
result::Result<std::shared_ptr<Session>> NewSession(const SessionOptions& options);

}  // namespace aws
