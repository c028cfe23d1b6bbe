/*
 * Drives the curl-backed HTTP client against fake servers on the loopback interface, then checks
 * two text helpers directly. A test describes its server as a JSON table of routes, checks
 * fake.ok(), sends HttpRequest values through Do and compares the HttpResult, and in one test also
 * the requests the server recorded. The TLS tests first have openssl write a self-signed
 * certificate into the test's home directory, which serves both as the server's identity and as
 * the client's CA bundle.
 */
#include "aws/http.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Braces matter to callers: nlohmann::json makes an object of a list whose items are all pairs led
// by a string, and an array of other lists. The extra pair of braces around a response therefore
// makes `responses` an array holding one object.
json Route(const char* method, const char* path, json responses, json require = json::object()) {
  return {{"method", method}, {"path", path}, {"responses", responses}, {"require_headers", require}};
}

// A loopback port nothing listens on.
int ClosedPort() {
  // sin_port stays 0, so bind lets the kernel pick a free port, and getsockname has to read the
  // choice back before close. listen is never called, so the port never accepts a connection.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(AwsCurlHttpClient, SendsHeadersAndBodyAndReadsTheResponse) {
  awstest::FakeServer fake(
      "fake_http.py",
      {{"routes",
        {Route("POST", "/op",
               {{{"status", 201}, {"headers", {{"X-Thing", "v"}}}, {"body", "made"}}},
               {{"X-Custom", "1"}}),
         Route("GET", "/moved", {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}}})}}});
  ASSERT_TRUE(fake.ok());
  auto client = NewCurlHttpClient();
  HttpRequest req;
  req.method = "POST";
  req.url = fake.url() + "/op";
  req.headers = {{"X-Custom", "1"}, {"X-Empty", ""}};
  req.body = std::string(3000, 'b');  // large enough that curl would ask for 100-continue
  HttpResult r = client->Do(req);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.body, "made");
  EXPECT_EQ(r.response.Header("x-thing"), "v");

  auto seen = fake.requests().at(0);
  EXPECT_EQ(seen["body"], std::string(3000, 'b'));
  // libcurl takes a plain "Name:" line as an order to drop that header, so an empty value needs
  // its own form to reach the server.
  EXPECT_EQ(seen["headers"]["x-empty"], "");
  EXPECT_EQ(seen["headers"]["user-agent"], "bw-dump-aws/1.0");
  // With an Expect header curl would hold the body back while it waits for an interim 100 answer.
  EXPECT_FALSE(seen["headers"].contains("expect"));

  // Redirects are answers, never followed.
  HttpRequest get;
  get.url = fake.url() + "/moved";
  r = client->Do(get);
  ASSERT_FALSE(r.err) << r.err.message();
  // Location points at port 1, so following it would end in something other than this 302.
  EXPECT_EQ(r.response.status, 302);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(AwsCurlHttpClient, FailuresAreBoundedAndClassified) {
  awstest::FakeServer fake(
      "fake_http.py",
      {{"routes",
        {Route("GET", "/huge", {{{"body_bytes", 9 << 20}}}),
         Route("GET", "/silent", {{{"hang", 30}}}),
         Route("GET", "/close", {{{"close", true}}})}}});
  ASSERT_TRUE(fake.ok());
  auto client = NewCurlHttpClient();
  auto get = [&](const std::string& url, milliseconds timeout = milliseconds(700)) {
    HttpRequest req;
    req.url = url;
    req.connectTimeout = milliseconds(500);
    req.timeout = timeout;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = client->Do(req);
    // With the default timeout the limit is 700 ms plus 5 s, so 5.7 s; the slack absorbs a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, timeout + std::chrono::seconds(5)) << url;
    return r;
  };

  // The size cap ends the transfer, not the clock.
  HttpResult huge = get(fake.url() + "/huge", milliseconds(20000));
  // The route sends 9 << 20 = 9437184 bytes, above the cap of 8388608 (8 << 20). Another try would
  // meet the same body, hence no retry.
  EXPECT_EQ(huge.err.message(), "GET " + fake.url() + "/huge: response larger than 8388608 bytes");
  EXPECT_FALSE(huge.retryable);

  HttpResult silent = get(fake.url() + "/silent");
  EXPECT_NE(silent.err.message().find("GET " + fake.url() + "/silent: Operation timed out after"),
            std::string::npos)
      << silent.err.message();
  EXPECT_TRUE(silent.retryable);

  HttpResult closed = get(fake.url() + "/close");
  EXPECT_TRUE(closed.err) << closed.response.status;
  EXPECT_TRUE(closed.retryable) << closed.err.message();

  std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  HttpResult refused = get(refusedUrl);
  EXPECT_NE(refused.err.message().find("GET " + refusedUrl + ": "), std::string::npos);
  EXPECT_TRUE(refused.retryable);
}

// A self-signed certificate for 127.0.0.1 in `dir` (cert.pem, key.pem).
bool MakeCertificate(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("openssl", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
           (dir + "/key.pem").c_str(), "-out", (dir + "/cert.pem").c_str(),
           static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit skips the exit handlers and buffered output copied by
    // fork, and the nonzero 127 makes the parent return false, which skips the calling test.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AwsCurlHttpClient, VerifiesTlsPeersAgainstTheSystemOrTheGivenBundle) {
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";

  awstest::FakeServer fake("fake_http.py", {{"routes", {Route("GET", "/", {{{"body", "hi"}}})}}},
                           {"--tls", dir + "/cert.pem", dir + "/key.pem"});
  ASSERT_TRUE(fake.ok());
  HttpRequest req;
  req.url = fake.url() + "/";

  HttpResult untrusted = NewCurlHttpClient()->Do(req);
  EXPECT_TRUE(untrusted.err);
  // A certificate that fails the check will fail it again, unlike the timeouts and dropped
  // connections above.
  EXPECT_FALSE(untrusted.retryable) << untrusted.err.message();

  HttpOptions withBundle;
  // Being self-signed, the server's certificate is its own issuer, so the same file works as the
  // CA bundle.
  withBundle.caBundle = dir + "/cert.pem";
  HttpResult trusted = NewCurlHttpClient(withBundle)->Do(req);
  ASSERT_FALSE(trusted.err) << trusted.err.message();
  EXPECT_EQ(trusted.response.body, "hi");

  // The bundle does not switch off the host check.
  req.url = "https://localhost:" + std::to_string(fake.port()) + "/";
  HttpResult wrongName = NewCurlHttpClient(withBundle)->Do(req);
  EXPECT_TRUE(wrongName.err);
}

TEST(AwsCurlHttpClient, NeverWritesTlsKeysWhereTheEnvironmentSays) {
  // libcurl on OpenSSL would append every session's keys to SSLKEYLOGFILE,
  // opening it when the library is set up. ctest runs each test in its own
  // process, so libcurl is loaded here for the first time (run with the
  // other tests in one process, an earlier test has loaded it already).
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
  awstest::FakeServer fake("fake_http.py", {{"routes", {Route("GET", "/", {{{"body", "hi"}}})}}},
                           {"--tls", dir + "/cert.pem", dir + "/key.pem"});
  ASSERT_TRUE(fake.ok());
  const std::string keylog = dir + "/tls-keys.log";
  ASSERT_EQ(setenv("SSLKEYLOGFILE", keylog.c_str(), 1), 0);
  HttpOptions withBundle;
  withBundle.caBundle = dir + "/cert.pem";
  HttpRequest req;
  req.url = fake.url() + "/";
  HttpResult r = NewCurlHttpClient(withBundle)->Do(req);
  // The exchange has to succeed first: without a finished handshake there would be no keys to log,
  // and a missing file would prove nothing.
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.body, "hi");
  EXPECT_EQ(access(keylog.c_str(), F_OK), -1) << keylog << " was written";
  unsetenv("SSLKEYLOGFILE");
}

TEST(AwsClipServerText, CutsAtACharacterAndBlanksControls) {
  EXPECT_EQ(ClipServerText("a\nb\tc\x7f"), "a b c ");
  EXPECT_EQ(ClipServerText("abcdef", 4), "abcd...");
  EXPECT_EQ(ClipServerText("ab\xc3\xa9z", 3), "ab...");  // does not split "é"
  EXPECT_EQ(OperationErrorText("Code", "Op", "msg"),
            "An error occurred (Code) when calling the Op operation: msg");
}

}  // namespace
}  // namespace aws
