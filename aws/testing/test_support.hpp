// Test support for the AWS client: a scrubbed environment per test, a
// private network namespace, temporary files, the local fake servers and a
// scripted HTTP seam.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/shared_config.hpp"
#include "aws/ssm/retry.hpp"
#include "aws/transport/http.hpp"
#include "core/testing/tempdir.hpp"

namespace awstest {

// Moves the process into a network namespace of its own with only loopback
// up, so nothing a test does can leave the machine. False (with a note on
// stderr) where that is not permitted; tests then still use 127.0.0.1 only.
bool EnterPrivateNetwork();

// Unsets every AWS_* and proxy variable, then sets HOME, AWS_CONFIG_FILE and
// AWS_SHARED_CREDENTIALS_FILE into a fresh temporary directory and
// AWS_EC2_METADATA_DISABLED=true. Called before every test.
void ResetEnvironment();
// Removes the directory ResetEnvironment made. Called after every test.
void CleanEnvironment();

// The current test's temporary HOME; config and credentials paths inside it.
const std::string& Home();
std::string ConfigPath();
std::string CredentialsPath();

// The same baseline as an aws::MapEnv, plus `extra`. It is kept until the
// end of the current test.
const aws::Env& TestEnv(std::map<std::string, std::string> extra = {});

// A clock that stands at `now` until the test moves it.
class FakeClock final : public aws::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point at = {}) : now(at) {}
  std::chrono::system_clock::time_point Now() override { return now; }
  std::chrono::system_clock::time_point now;
};

// Records each wait instead of sleeping.
class RecordingSleeper final : public aws::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds d) override { slept.push_back(d); }
  std::vector<std::chrono::milliseconds> slept;
};

// Always the same number.
class FixedJitter final : public aws::Jitter {
 public:
  explicit FixedJitter(double value) : value_(value) {}
  double Next() override { return value_; }

 private:
  double value_;
};

// A sleeper that returns at once and records nothing. Never destroyed.
aws::Sleeper& NoSleep();

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// One JSON object per line.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path);

// A python3 fake from aws/testing/ running on 127.0.0.1 until destroyed.
class FakeServer {
 public:
  // `script` is "fake_ssm.py" or "fake_http.py"; `config` is written to a
  // file and passed as its second argument. Requests are logged.
  FakeServer(const std::string& script, const nlohmann::json& config,
             std::vector<std::string> extraArgs = {});
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer();

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const;  // http://127.0.0.1:PORT (https with TLS)
  std::vector<nlohmann::json> requests() const;

 private:
  coretest::TempDir tmp_{"bw-aws-fake"};
  std::string dir_ = tmp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// The process's only remembered secret (aws/credentials/secrets.hpp) while it lives:
// every secret is forgotten when it is made and when it ends.
class ScopedSecret {
 public:
  explicit ScopedSecret(std::string_view secret);
  ScopedSecret(const ScopedSecret&) = delete;
  ScopedSecret& operator=(const ScopedSecret&) = delete;
  ~ScopedSecret();
};

// `text` as ParseUrl parses it, but for a query after "?", which is kept
// (ParseUrl refuses one). A URL ParseUrl refuses fails the current test.
aws::Url TestUrl(const std::string& text);

// An HttpClient that answers from a queue and records every request.
class ScriptedHttp : public aws::HttpClient {
 public:
  aws::HttpResult Do(const aws::HttpRequest& req) override;

  ScriptedHttp& Then(long status, std::string body, aws::Headers headers = {});
  ScriptedHttp& ThenFail(std::string message, bool retryable);

  std::vector<aws::HttpRequest> requests;
  std::deque<aws::HttpResult> answers;
};

// Runs python3 on aws/testing/verify_sigv4.py with the request; "ok" or the
// reason botocore rejects its signature.
std::string VerifyWithBotocore(const aws::HttpRequest& req, const std::string& accessKey,
                               const std::string& secretKey, const std::string& token,
                               const std::string& region, const std::string& service,
                               const std::vector<std::string>& required);

}  // namespace awstest
