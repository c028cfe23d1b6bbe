#include "aws/transport/http.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "aws/credentials/secrets.hpp"
#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::Route;
using nlohmann::json;
using std::chrono::milliseconds;

// The transports of these tests know no secret.
const Secrets& NoSecrets() {
  static const Secrets none;
  return none;
}

// The options of a transport on the process environment.
HttpOptions RealOptions() { return HttpOptions(RealEnv(), NoSecrets()); }

// A loopback port nothing listens on.
int ClosedPort() {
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

TEST(AwsHttpClient, SendsHeadersAndBodyAndReadsTheResponse) {
  awstest::FakeServer fake(
      "fake_http.py",
      {{"routes",
        {Route("POST", "/op",
               {{{"status", 201}, {"headers", {{"X-Thing", "v"}}}, {"body", "made"}}},
               {{"X-Custom", "1"}}),
         Route("GET", "/moved",
               {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}}})}}});
  ASSERT_TRUE(fake.ok());
  auto client = NewHttpClient(RealOptions());
  HttpRequest req;
  req.method = "POST";
  req.url = awstest::TestUrl(fake.url() + "/op");
  req.headers = {{"X-Custom", "1"}, {"X-Empty", ""}};
  req.body = std::string(3000, 'b');  // large enough that some clients ask for 100-continue
  HttpResult r = client->Do(req);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.body, "made");
  EXPECT_EQ(r.response.Header("x-thing"), "v");

  auto seen = fake.requests().at(0);
  EXPECT_EQ(seen["body"], std::string(3000, 'b'));
  EXPECT_EQ(seen["headers"]["x-empty"], "");
  EXPECT_EQ(seen["headers"]["user-agent"], "bw-dump-aws/1.0");
  EXPECT_FALSE(seen["headers"].contains("expect"));

  // Redirects are answers, never followed.
  HttpRequest get;
  get.url = awstest::TestUrl(fake.url() + "/moved");
  r = client->Do(get);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.response.status, 302);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(AwsHttpClient, FailuresAreBoundedAndClassified) {
  awstest::FakeServer fake("fake_http.py", {{"routes",
                                             {Route("GET", "/huge", {{{"body_bytes", 9 << 20}}}),
                                              Route("GET", "/silent", {{{"hang", 30}}}),
                                              Route("GET", "/close", {{{"close", true}}})}}});
  ASSERT_TRUE(fake.ok());
  auto client = NewHttpClient(RealOptions());
  auto get = [&](const std::string& url, milliseconds timeout = milliseconds(700)) {
    HttpRequest req;
    req.url = awstest::TestUrl(url);
    req.connectTimeout = milliseconds(500);
    req.timeout = timeout;
    auto start = std::chrono::steady_clock::now();
    HttpResult r = client->Do(req);
    EXPECT_LT(std::chrono::steady_clock::now() - start, timeout + std::chrono::seconds(5)) << url;
    return r;
  };

  // The size cap ends the transfer, not the clock.
  HttpResult huge = get(fake.url() + "/huge", milliseconds(20000));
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

  const int closedPort = ClosedPort();
  std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  HttpResult refused = get(refusedUrl);
  EXPECT_EQ(refused.err.message(), "GET " + refusedUrl + ": connect to 127.0.0.1 port " +
                                       std::to_string(closedPort) + ": connection refused");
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
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Arguments that make a fake serve TLS with the certificate MakeCertificate
// wrote into `dir`.
std::vector<std::string> TlsArgs(const std::string& dir) {
  return {"--tls", dir + "/cert.pem", dir + "/key.pem"};
}

// A fake answering GET / with "hi" over TLS.
std::unique_ptr<awstest::FakeServer> HelloOverTls(const std::string& dir) {
  return std::make_unique<awstest::FakeServer>(
      "fake_http.py", nlohmann::json{{"routes", {Route("GET", "/", {{{"body", "hi"}}})}}},
      TlsArgs(dir));
}

TEST(AwsHttpClient, VerifiesTlsPeersAgainstTheSystemOrTheGivenBundle) {
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";

  const auto served = HelloOverTls(dir);
  awstest::FakeServer& fake = *served;
  ASSERT_TRUE(fake.ok());
  HttpRequest req;
  req.url = awstest::TestUrl(fake.url() + "/");

  HttpResult untrusted = NewHttpClient(RealOptions())->Do(req);
  EXPECT_TRUE(untrusted.err);
  EXPECT_FALSE(untrusted.retryable) << untrusted.err.message();

  HttpOptions withBundle = RealOptions();
  withBundle.caBundle = dir + "/cert.pem";
  HttpResult trusted = NewHttpClient(withBundle)->Do(req);
  ASSERT_OK(trusted.err);
  EXPECT_EQ(trusted.response.body, "hi");

  // The bundle does not switch off the host check.
  req.url = awstest::TestUrl("https://localhost:" + std::to_string(fake.port()) + "/");
  HttpResult wrongName = NewHttpClient(withBundle)->Do(req);
  EXPECT_TRUE(wrongName.err);
}

TEST(AwsHttpClient, NeverWritesTlsKeysWhereTheEnvironmentSays) {
  // Many TLS clients append every session's keys to the file SSLKEYLOGFILE
  // names; this process must never write its keys anywhere.
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
  const auto served = HelloOverTls(dir);
  awstest::FakeServer& fake = *served;
  ASSERT_TRUE(fake.ok());
  const std::string keylog = dir + "/tls-keys.log";
  ASSERT_EQ(setenv("SSLKEYLOGFILE", keylog.c_str(), 1), 0);
  HttpOptions withBundle = RealOptions();
  withBundle.caBundle = dir + "/cert.pem";
  HttpRequest req;
  req.url = awstest::TestUrl(fake.url() + "/");
  HttpResult r = NewHttpClient(withBundle)->Do(req);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.response.body, "hi");
  EXPECT_EQ(access(keylog.c_str(), F_OK), -1) << keylog << " was written";
  unsetenv("SSLKEYLOGFILE");
}

TEST(AwsHttpClient, ReadsEveryFramingAndBoundsTheBody) {
  awstest::FakeServer fake(
      "fake_http.py",
      {{"routes",
        {Route("GET", "/chunked", {{{"chunked", {"hello ", "chunked ", "world"}}}}),
         Route("GET", "/big-chunks",
               {{{"chunked", {std::string(600, 'a'), std::string(600, 'b')}}}}),
         Route("GET", "/to-close", {{{"raw", "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nread to the end"}}}),
         Route("GET", "/interim",
               {{{"raw",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                  "Content-Length: 2\r\n\r\nok"}}}),
         Route("GET", "/cut", {{{"raw", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}}),
         Route("GET", "/garbage", {{{"raw", "SSH-2.0-OpenSSH_9.2\r\n"}}}),
         Route("GET", "/empty", {{{"raw", ""}}})}}});
  ASSERT_TRUE(fake.ok());
  HttpOptions small = RealOptions();
  small.maxResponseBytes = 1000;
  auto client = NewHttpClient(small);
  struct Case {
    const char* path;
    long status;
    std::string body;
    std::string err;  // after "GET URL: "
    bool retryable;
  } cases[] = {
      {"/chunked", 200, "hello chunked world", "", false},
      {"/to-close", 200, "read to the end", "", false},
      {"/interim", 200, "ok", "", false},
      {"/big-chunks", 0, "", "response larger than 1000 bytes", false},
      {"/cut", 0, "", "connection closed after 3 bytes of the response body", true},
      {"/garbage", 0, "", "not an HTTP/1.x response", false},
      {"/empty", 0, "", "empty reply from server", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req;
    req.url = awstest::TestUrl(fake.url() + c.path);
    HttpResult r = client->Do(req);
    if (c.err.empty()) {
      ASSERT_OK(r.err);
      EXPECT_EQ(r.response.status, c.status);
      EXPECT_EQ(r.response.body, c.body);
    } else {
      EXPECT_EQ(r.err.message(), "GET " + req.url.String() + ": " + c.err);
      EXPECT_EQ(r.retryable, c.retryable);
      EXPECT_EQ(r.response.status, 0);
    }
  }
}

// Peers that keep the exchange going: a byte every 50 ms (a per-read
// time-out would wait 50 s), and 1-byte chunks with 4 KiB extensions sent
// as fast as they go (no read ever waits, the body grows one byte per 4 KiB).
// Only the clock of the whole exchange ends them.
TEST(AwsHttpClient, TheWholeExchangeIsBoundedHoweverThePeerSends) {
  awstest::FakeServer fake("fake_http.py",
                           {{"routes",
                             {Route("GET", "/trickle", {{{"trickle", 0.05}}}),
                              Route("GET", "/endless", {{{"endless_chunks", 4096}}})}}});
  ASSERT_TRUE(fake.ok());
  for (const char* path : {"/trickle", "/endless"}) {
    SCOPED_TRACE(path);
    HttpRequest req;
    req.url = awstest::TestUrl(fake.url() + path);
    req.timeout = milliseconds(800);
    auto start = std::chrono::steady_clock::now();
    HttpResult r = NewHttpClient(RealOptions())->Do(req);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(r.err.message().find(": Operation timed out after"), std::string::npos)
        << r.err.message();
    EXPECT_TRUE(r.retryable);
    EXPECT_TRUE(r.timedOut);
    // libcurl keeps time in whole milliseconds: it may end a hair early.
    EXPECT_GE(took, milliseconds(790));
    EXPECT_LT(took, milliseconds(3000));
  }
}

TEST(AwsHttpClient, ConnectTimeoutEndsAConnectNobodyAccepts) {
  // A listener whose accept queue is full drops further SYNs: the connect
  // neither succeeds nor fails until the time-out.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(milliseconds(100));

  HttpRequest req;
  req.url = awstest::TestUrl("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  req.connectTimeout = milliseconds(400);
  req.timeout = milliseconds(10000);
  auto start = std::chrono::steady_clock::now();
  HttpResult r = NewHttpClient(RealOptions())->Do(req);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(r.err.message().find(": Connection timed out after"), std::string::npos)
      << r.err.message();
  EXPECT_TRUE(r.retryable);
  EXPECT_LT(took, milliseconds(3000));
  for (int f : fillers) close(f);
  close(listener);
}

TEST(AwsHttpClient, APeerThatGoesAwayMidRequestIsAnErrorNotASignal) {
  // The server closes without reading an 8 MiB body: the client's next
  // send meets a reset connection. Without MSG_NOSIGNAL that is SIGPIPE,
  // which ends this test process.
  json route = Route("POST", "/", {{{"close", true}}});
  route["ignore_body"] = true;
  awstest::FakeServer fake("fake_http.py", {{"routes", {route}}});
  ASSERT_TRUE(fake.ok());
  HttpRequest req;
  req.method = "POST";
  req.url = awstest::TestUrl(fake.url() + "/");
  req.body = std::string(8 << 20, 'p');
  HttpResult r = NewHttpClient(RealOptions())->Do(req);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.retryable) << r.err.message();
}

TEST(AwsHttpClient, ProxiesFromTheEnvironment) {
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
  awstest::FakeServer tls("fake_http.py",
                          {{"routes", {Route("POST", "/secure", {{{"body", "over tls"}}})}}},
                          TlsArgs(dir));
  awstest::FakeServer plain("fake_http.py",
                            {{"routes", {Route("GET", "/plain?q=1", {{{"body", "in clear"}}})}}});
  awstest::FakeServer proxy("fake_proxy.py", {{"auth", "us@er:pa:ss"}});
  awstest::FakeServer refusing("fake_proxy.py", {{"refuse", 403}});
  ASSERT_TRUE(tls.ok() && plain.ok() && proxy.ok() && refusing.ok());
  const std::string proxyUrl = "http://us%40er:pa%3Ass@127.0.0.1:" + std::to_string(proxy.port());
  const std::string auth = "Basic dXNAZXI6cGE6c3M=";  // us@er:pa:ss

  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Vars env;
    bool tlsRequest;
    std::optional<std::string> proxied;  // the request line target the proxy saw, nullopt: direct
    std::string err;                     // after "METHOD URL: "
  } cases[] = {
      {"https through a CONNECT tunnel",
       {{"HTTPS_PROXY", proxyUrl}},
       true,
       "127.0.0.1:" + std::to_string(tls.port()),
       ""},
      {"http in absolute form", {{"http_proxy", proxyUrl}}, false, plain.url() + "/plain?q=1", ""},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", proxyUrl}}, false, std::nullopt, ""},
      {"NO_PROXY address",
       {{"https_proxy", proxyUrl}, {"NO_PROXY", "example.com,127.0.0.1"}},
       true,
       std::nullopt,
       ""},
      {"no_proxy star", {{"http_proxy", proxyUrl}, {"no_proxy", "*"}}, false, std::nullopt, ""},
      {"a proxy that refuses",
       {{"https_proxy", refusing.url()}},
       true,
       std::nullopt,
       "proxy 127.0.0.1 port " + std::to_string(refusing.port()) +
           " refused the tunnel to 127.0.0.1:" + std::to_string(tls.port()) + ": HTTP 403"},
      {"wrong password",
       {{"https_proxy", "http://us%40er:wrong@127.0.0.1:" + std::to_string(proxy.port())}},
       true,
       std::nullopt,
       "proxy 127.0.0.1 port " + std::to_string(proxy.port()) +
           " refused the tunnel to 127.0.0.1:" + std::to_string(tls.port()) + ": HTTP 407"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnv env(c.env);
    HttpOptions options(env, NoSecrets());
    options.caBundle = dir + "/cert.pem";
    HttpRequest req;
    if (c.tlsRequest) {
      req.method = "POST";
      req.url = awstest::TestUrl(tls.url() + "/secure");
      req.body = "payload";
    } else {
      req.url = awstest::TestUrl(plain.url() + "/plain?q=1");
    }
    HttpResult r = NewHttpClient(options)->Do(req);
    auto log = proxy.requests();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.message(), req.method + " " + req.url.String() + ": " + c.err);
      EXPECT_FALSE(r.retryable);
      seen = log.size();
      continue;
    }
    ASSERT_OK(r.err);
    EXPECT_EQ(r.response.body, c.tlsRequest ? "over tls" : "in clear");
    if (!c.proxied) {
      EXPECT_EQ(log.size(), seen);
      continue;
    }
    ASSERT_EQ(log.size(), seen + 1);
    const auto& entry = log.back();
    seen = log.size();
    EXPECT_EQ(entry["method"], c.tlsRequest ? "CONNECT" : "GET");
    EXPECT_EQ(entry["target"], *c.proxied);
    EXPECT_EQ(entry["proxy_authorization"], auth);
  }
  // The server behind the proxy never saw the proxy's credentials.
  for (const auto& r : plain.requests()) EXPECT_FALSE(r["headers"].contains("proxy-authorization"));
  EXPECT_EQ(tls.requests().back()["body"], "payload");
}

// An https:// proxy (spoken to over TLS, trusted through the same store as
// servers) and a socks5h:// proxy (which is handed the host name).
TEST(AwsHttpClient, HttpsAndSocksProxiesCarryTheRequest) {
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
  awstest::FakeServer tls("fake_http.py",
                          {{"routes", {Route("POST", "/secure", {{{"body", "over tls"}}})}}},
                          TlsArgs(dir));
  awstest::FakeServer plain("fake_http.py",
                            {{"routes", {Route("GET", "/plain?q=1", {{{"body", "in clear"}}})}}});
  awstest::FakeServer httpsProxy("fake_proxy.py", {{"auth", "us@er:pa:ss"}}, TlsArgs(dir));
  awstest::FakeServer socks("fake_proxy.py", {{"socks5", true}, {"auth", "u:p w"}});
  ASSERT_TRUE(tls.ok() && plain.ok() && httpsProxy.ok() && socks.ok());
  const std::string httpsProxyUrl =
      "https://us%40er:pa%3Ass@127.0.0.1:" + std::to_string(httpsProxy.port());
  const std::string socksUrl = "socks5h://u:p%20w@127.0.0.1:" + std::to_string(socks.port());
  const std::string plainByName = "http://localhost:" + std::to_string(plain.port()) + "/plain?q=1";

  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Vars env;
    std::string url;
    const awstest::FakeServer* proxy;
    nlohmann::json seen;  // the proxy's log entry, in part
  } cases[] = {
      {"https to an https proxy",
       {{"https_proxy", httpsProxyUrl}},
       tls.url() + "/secure",
       &httpsProxy,
       {{"method", "CONNECT"},
        {"target", "127.0.0.1:" + std::to_string(tls.port())},
        {"proxy_authorization", "Basic dXNAZXI6cGE6c3M="}}},
      {"http to an https proxy",
       {{"http_proxy", httpsProxyUrl}},
       plain.url() + "/plain?q=1",
       &httpsProxy,
       {{"method", "GET"}, {"target", plain.url() + "/plain?q=1"}}},
      {"https through socks5h",
       {{"HTTPS_PROXY", socksUrl}},
       tls.url() + "/secure",
       &socks,
       {{"method", "SOCKS5"},
        {"target", "127.0.0.1:" + std::to_string(tls.port())},
        {"proxy_authorization", "u:p w"}}},
      {"a name goes to socks5h unresolved",
       {{"ALL_PROXY", socksUrl}},
       plainByName,
       &socks,
       {{"method", "SOCKS5"},
        {"target", "localhost:" + std::to_string(plain.port())},
        {"name", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnv env(c.env);
    HttpOptions options(env, NoSecrets());
    options.caBundle = dir + "/cert.pem";
    HttpRequest req;
    req.url = awstest::TestUrl(c.url);
    const bool secure = c.url.rfind("https://", 0) == 0;
    if (secure) {
      req.method = "POST";
      req.body = "payload";
    }
    HttpResult r = NewHttpClient(options)->Do(req);
    ASSERT_OK(r.err);
    EXPECT_EQ(r.response.body, secure ? "over tls" : "in clear");
    const auto log = c.proxy->requests();
    ASSERT_FALSE(log.empty());
    for (const auto& [key, value] : c.seen.items()) EXPECT_EQ(log.back()[key], value) << key;
  }
}

TEST(AwsHttpClient, FindsTheTrustStoreThroughSslCertFile) {
  const std::string dir = awstest::Home();
  if (!MakeCertificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
  const auto served = HelloOverTls(dir);
  awstest::FakeServer& fake = *served;
  ASSERT_TRUE(fake.ok());
  HttpRequest req;
  req.url = awstest::TestUrl(fake.url() + "/");

  MapEnv viaEnvVars({{"SSL_CERT_FILE", dir + "/cert.pem"}});
  HttpOptions viaEnv(viaEnvVars, NoSecrets());
  auto client = NewHttpClient(viaEnv);
  HttpResult ok = client->Do(req);
  ASSERT_OK(ok.err);
  EXPECT_EQ(ok.response.body, "hi");

  MapEnv missingVars({{"SSL_CERT_FILE", dir + "/none.pem"}});
  HttpOptions missing(missingVars, NoSecrets());
  HttpResult r = NewHttpClient(missing)->Do(req);
  EXPECT_EQ(r.err.message(), "GET " + req.url.String() + ": SSL_CERT_FILE " + dir +
                                 "/none.pem is not a readable file");
  EXPECT_FALSE(r.retryable);

  // A bundle that holds no certificate trusts nothing.
  awstest::WriteFile(dir + "/empty.pem", "");
  MapEnv emptyVars({{"SSL_CERT_FILE", dir + "/empty.pem"}});
  HttpOptions empty(emptyVars, NoSecrets());
  r = NewHttpClient(empty)->Do(req);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.retryable) << r.err.message();
}

// The transport's own last check, of URLs the code puts together too:
// nothing that would end the request line or a header field early is sent,
// and the refusal shows the URL escaped.
TEST(AwsHttpClient, RefusesWhatWouldSplitTheRequestBeforeSendingIt) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  struct Case {
    const char* name;
    std::string path;  // after url's "/"
    Headers headers;
    std::string err;
  } cases[] = {
      {"line break in the URL",
       "\r\nX-Evil: 1",
       {},
       "GET " + url + "\\r\\nX-Evil: 1: control characters and spaces are not allowed in a URL"},
      {"space in the URL",
       "a b",
       {},
       "GET " + url + "a b: control characters and spaces are not allowed in a URL"},
      {"NUL in a header value",
       "",
       {{"X-Amz-Security-Token", std::string("t\0x", 3)}},
       "GET " + url + ": bad header field"},
      {"line break in a header value",
       "",
       {{"Authorization", "a\r\nX-Evil: 1"}},
       "GET " + url + ": bad header field"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = awstest::TestUrl(url);
    req.url.path += c.path;
    req.headers = c.headers;
    HttpResult r = NewHttpClient(RealOptions())->Do(req);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_FALSE(r.retryable) << c.name;
  }
}

// A port outside 1 to 65535 is refused where the URL is parsed, and by the
// transport in a URL the code put together.
TEST(AwsHttpClient, RefusesAPortOutsideOneTo65535BeforeConnecting) {
  for (const char* url : {"http://127.0.0.1:0/", "http://127.0.0.1:65536/",
                          "http://127.0.0.1:18446744073709551617/", "http://127.0.0.1:+80/",
                          "http://127.0.0.1:-1/", "http://127.0.0.1:8a/", "http://[::1]x/"}) {
    EXPECT_EQ(ParseUrl(url, "X").err.message(), "invalid URL in X: bad port") << url;
  }
  for (int port : {-1, 65536}) {
    HttpRequest req;
    req.url = Url{"http", "127.0.0.1", port, "/", ""};
    HttpResult r = NewHttpClient(RealOptions())->Do(req);
    EXPECT_EQ(r.err.message(), fmt::format("GET http://127.0.0.1:{}/: bad port in URL", port));
    EXPECT_FALSE(r.retryable) << port;
  }
}

TEST(AwsClipServerText, CutsAtACharacterAndEscapesControls) {
  EXPECT_EQ(ClipServerText(NoSecrets(), "a\nb\tc\x7f"), "a\\nb\\tc\\x7f");
  EXPECT_EQ(ClipServerText(NoSecrets(), "abcdef", 4), "abcd...");
  EXPECT_EQ(ClipServerText(NoSecrets(), "ab\xc3\xa9z", 3), "ab...");  // does not split "é"
  EXPECT_EQ(OperationErrorText("Code", "Op", "msg"),
            "An error occurred (Code) when calling the Op operation: msg");
}

}  // namespace
}  // namespace aws
