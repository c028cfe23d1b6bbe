// Test support for the AWS client: a scrubbed environment per test, a
// private network namespace, temporary files and the local fake servers
// (the in-process fakes are in aws/testing/fakes.hpp).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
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

// Seams on `env` and `clock` with a jitter of 0.5 and the real transports
// (a credentials context carries the transport it uses). Test code only:
// `env` and `clock` must outlive what is made with them.
aws::Seams TestSeams(const aws::Env& env, clocks::Clock& clock);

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

// One route of fake_http.py's table: requests with `method` and `path` get
// `responses` in order (the last one again once they run out), or a 400 when
// a header of `require` is missing. A vector, not json: under clang a
// braced list of one json value is that value, not an array of it.
nlohmann::json Route(const char* method, const char* path, std::vector<nlohmann::json> responses,
                     nlohmann::json require = nlohmann::json::object());

// `text` as ParseUrl parses it, but for a query after "?", which is kept
// (ParseUrl refuses one). A URL ParseUrl refuses fails the current test.
aws::Url TestUrl(const std::string& text);

// Runs python3 on aws/testing/verify_sigv4.py with the request; "ok" or the
// reason botocore rejects its signature.
std::string VerifyWithBotocore(const aws::HttpRequest& req, const std::string& accessKey,
                               const std::string& secretKey, const std::string& token,
                               const std::string& region, const std::string& service,
                               const std::vector<std::string>& required);

}  // namespace awstest
