#include "aws/transport/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "aws/ssm/endpoint.hpp"
#include "aws/transport/proxy.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/transport/trust_store.hpp"
#include "core/quote/quote.hpp"
#include "core/sysio/sysio.hpp"
#include "core/task/task.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::EqualFold;

// What the transport needs of a request URL.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  int port = 0;
  std::string authority;  // for Host: host (bracketed for IPv6) and port unless default
  std::string hostPort;   // for CONNECT: host and port
  std::string path;       // origin form: path and query
};

result::Result<Target> ParseTarget(std::string_view url) {
  auto fail = [](std::string_view why) {
    return result::Result<Target>{{}, result::Error::New(std::string(why))};
  };
  Target t;
  if (HasControlOrSpace(url)) return fail("control characters and spaces are not allowed in a URL");
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("URL without a scheme");
  std::string_view scheme = url.substr(0, sep);
  if (EqualFold(scheme, "https")) {
    t.tls = true;
  } else if (!EqualFold(scheme, "http")) {
    return fail("only http and https URLs are supported");
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return fail("user information in a URL is not supported");
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("bad host in URL");
    t.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("bad port in URL");
    if (!after.empty()) portText = after.substr(1);
  } else {
    auto colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (t.host.empty()) return fail("URL without a host");
  for (char c : t.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return fail("bad host in URL");
  }
  const int defaultPort = t.tls ? 443 : 80;
  t.port = defaultPort;
  if (!portText.empty()) {
    const auto p = text::ParseUint(portText, 1, 65535, "port");
    if (p.err) return fail("bad port in URL");
    t.port = static_cast<int>(p.value);
  }
  const std::string bracketed = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  t.hostPort = fmt::format("{}:{}", bracketed, t.port);
  t.authority = t.port == defaultPort ? bracketed : t.hostPort;
  // t.path is empty here: a target without a path, or with only a query,
  // starts at the root path.
  if (path.empty() || path.front() == '?') t.path.push_back('/');
  t.path.append(path);
  return {std::move(t), {}};
}

bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

// What would end a request line or header field early, or cut it short.
bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// libcurl's global state, set up once. Its failure is every request's.
CURLcode GlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  std::size_t maxBody = kMaxResponseBytes;
  HttpResponse response;
  std::size_t headerBytes = 0;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->maxBody - t->response.body.size()) {
    t->bodyTooLarge = true;
    return 0;  // ends the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// One header line of a response; a status line starts a response afresh
// (an interim 1xx answer comes before the final one).
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();
    t->headerBytes = 0;
  }
  t->headerBytes += n;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headerTooLarge = true;
    return 0;
  }
  line = text::TrimRight(line, "\r\n");
  const auto colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0 || colon == std::string_view::npos) return n;
  const std::string_view value = text::Trim(line.substr(colon + 1), " \t");
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// Every TLS context libcurl makes, for the server and for an https proxy:
// no key log callback, whatever libcurl would install; servers that end a
// read-to-close body without close_notify are read to that end (the HTTP
// framing decides what is complete).
CURLcode OnSslContext(CURL*, void* sslContext, void*) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_keylog_callback(ctx, nullptr);
  SSL_CTX_set_options(
      ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return CURLE_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The request's header fields as libcurl takes them: the caller's, and
// none of libcurl's own but Host, User-Agent and Content-Length.
result::Result<Slist> HeaderList(const HttpRequest& req) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  };
  bool ok = add("Accept:") && add("Expect:");
  if (ok && !HasHeader(req.headers, "Content-Type")) ok = add("Content-Type:");
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's form of a field with an empty value.
    if (ok) ok = add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (ok) ok = add("Connection: close");
  Slist owned(list);
  if (!ok) return {nullptr, result::Error::New("out of memory")};
  return {std::move(owned), {}};
}

// What a request needs besides itself.
struct Via {
  std::optional<Proxy> proxy;
  std::optional<TrustStore> store;  // for an https server or proxy
};

// Sets up `easy` for `req`; false when libcurl refused a setting.
bool Configure(CURL* easy, const HttpRequest& req, const HttpOptions& options, const Via& via,
               curl_slist* headers, Transfer* t, char* errors) {
  const auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
  const long connectMs = ms(std::min(req.connectTimeout, req.timeout));
  const std::string_view method = req.method;
  const char* caFile = nullptr;
  const char* caDir = nullptr;
  if (via.store) {
    if (!via.store->file.empty()) caFile = via.store->file.c_str();
    if (!via.store->dir.empty()) caDir = via.store->dir.c_str();
  }
  const auto body = static_cast<curl_off_t>(req.body.size());
  bool ok = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors) == CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (ok) ok = curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PATH_AS_IS, 1L);  // the path as signed
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  set(CURLOPT_TIMEOUT_MS, ms(req.timeout));
  set(CURLOPT_USERAGENT, options.userAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    // Every other method carries its body and its Content-Length, 0 too.
    set(CURLOPT_POSTFIELDSIZE_LARGE, body);
    set(CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  set(CURLOPT_PROXY, via.proxy ? via.proxy->url.c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, caFile);
  set(CURLOPT_CAPATH, caDir);
  set(CURLOPT_PROXY_CAINFO, caFile);
  set(CURLOPT_PROXY_CAPATH, caDir);
  set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maxBody));
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, t);
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, t);
  return ok;
}

// The outcome of one transfer as the client reports it.
struct Outcome {
  CURLcode rc = CURLE_OK;
  long status = 0;
  long connectStatus = 0;  // the proxy's answer to CONNECT, 0 without one
  std::string error;       // libcurl's own text of a failure
  std::chrono::milliseconds took{0};
  bool connected = false;  // a connection (to the server or the proxy) was made
  long osError = 0;        // the errno of the failed system call, 0 when none
};

// Runs the transfer on the calling thread.
Outcome Perform(const HttpRequest& req, const HttpOptions& options, const Via& via, Transfer* t) {
  Outcome out;
  char errors[CURL_ERROR_SIZE] = "";
  Easy easy(curl_easy_init());
  auto headers = HeaderList(req);
  if (!easy || headers.err) {
    out.rc = CURLE_OUT_OF_MEMORY;
    return out;
  }
  if (!Configure(easy.get(), req, options, via, headers.value.get(), t, errors)) {
    out.rc = CURLE_FAILED_INIT;
    out.error = "libcurl refused a setting";
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  out.rc = curl_easy_perform(easy.get());
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &out.connectStatus);
  curl_off_t connectTime = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
  out.connected = connectTime > 0;
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &out.osError);
  out.error = errors[0] != '\0' ? errors : curl_easy_strerror(out.rc);
  return out;
}

// Why a transfer failed, as the client reports it; none when it worked.
struct Failure {
  std::string reason;
  bool retryable = false;
  bool timedOut = false;
};

std::optional<Failure> Classify(const Target& t, const Via& via, const Transfer& transfer,
                                const Outcome& done) {
  if (transfer.bodyTooLarge || done.rc == CURLE_FILESIZE_EXCEEDED)
    return Failure{fmt::format("response larger than {} bytes", transfer.maxBody)};
  if (transfer.headerTooLarge)
    return Failure{fmt::format("response header larger than {} bytes", kMaxHeaderBytes)};
  if (via.proxy && done.connectStatus != 0 &&
      (done.connectStatus < 200 || done.connectStatus > 299)) {
    return Failure{fmt::format("proxy {} port {} refused the tunnel to {}: HTTP {}",
                               via.proxy->host, via.proxy->port, t.hostPort, done.connectStatus),
                   done.connectStatus >= 500};
  }
  switch (done.rc) {
    case CURLE_OK: return std::nullopt;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's own text, but for a connect that ran out of time.
      if (!done.connected) {
        return Failure{fmt::format("Connection timed out after {} milliseconds", done.took.count()),
                       true, true};
      }
      return Failure{ClipServerText(done.error), true, true};
    case CURLE_GOT_NOTHING: return Failure{"empty reply from server", true};
    case CURLE_PARTIAL_FILE:
      return Failure{fmt::format("connection closed after {} bytes of the response body",
                                 transfer.response.body.size()),
                     true};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure{"not an HTTP/1.x response"};
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      // The reason as the system gives it.
      if (done.osError != 0) {
        return Failure{
            fmt::format("connect to {} port {}: {}", via.proxy ? via.proxy->host : t.host,
                        via.proxy ? via.proxy->port : t.port,
                        sysio::Reason(static_cast<int>(done.osError))),
            true};
      }
      return Failure{ClipServerText(done.error), true};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PROXY: return Failure{ClipServerText(done.error), true};
    default: return Failure{ClipServerText(done.error)};
  }
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options) : options_(std::move(options)) {}

  HttpResult Do(const HttpRequest& req) override {
    HttpResult out;
    auto fail = [&](std::string reason, bool retryable) {
      out.response = {};
      // The URL as one log line can hold it: a garbled one is refused
      // here and must not reach the log raw.
      out.err = result::Error::New(
          fmt::format("{} {}: {}", req.method, ClipServerText(req.url, std::string::npos), reason));
      out.retryable = retryable;
      return out;
    };

    auto target = ParseTarget(req.url);
    if (target.err) return fail(target.err.message(), false);
    const Target& t = target.value;
    if (HasLineBreakOrNul(req.method) || req.method.empty() ||
        req.method.find_first_of(" \t") != std::string::npos) {
      return fail("bad method", false);
    }
    for (const auto& [k, v] : req.headers) {
      if (k.empty() || HasLineBreakOrNul(k) || HasLineBreakOrNul(v) ||
          k.find_first_of(":; \t") != std::string::npos) {
        return fail("bad header field", false);
      }
    }
    Via via;
    auto proxy = ProxyFor(options_.env, t.tls ? "https" : "http", t.host);
    if (proxy.err) return fail(proxy.err.message(), false);
    via.proxy = std::move(proxy.value);
    if (t.tls || (via.proxy && via.proxy->tls)) {
      auto store = Store();
      if (store.err) return fail(store.err.message(), false);
      via.store = std::move(store.value);
    }
    if (GlobalInit() != CURLE_OK) return fail("libcurl could not be initialised", false);

    // The transfer, with whatever threads libcurl starts for it, runs on a
    // task of its own: a thread that holds no capability, whatever the
    // caller holds. No thread to be had: it runs here.
    Transfer transfer;
    transfer.maxBody = options_.maxResponseBytes;
    Outcome done;
    const auto run = [&] { done = Perform(req, options_, via, &transfer); };
    task::Joinable worker;
    if (worker.Start(run, task::kLookupStack) == 0) {
      worker.Join();
    } else {
      run();
    }
    if (auto failure = Classify(t, via, transfer, done)) {
      out.timedOut = failure->timedOut;
      return fail(failure->reason, failure->retryable);
    }
    transfer.response.status = done.status;
    out.response = std::move(transfer.response);
    return out;
  }

 private:
  // Where the CA certificates are, found at the first request that needs them.
  result::Result<TrustStore> Store() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!store_) {
      auto found = FindTrustStore(options_.env, options_.caBundle, RealTrustStoreProbe());
      if (found.err) return {{}, found.err};
      store_ = std::move(found.value);
    }
    return {*store_, {}};
  }

  HttpOptions options_;
  std::mutex mu_;
  std::optional<TrustStore> store_;
};

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::string OperationErrorText(std::string_view code, std::string_view operation,
                               std::string_view message) {
  return fmt::format("An error occurred ({}) when calling the {} operation: {}", code, operation,
                     message);
}

std::string ClipServerText(std::string_view raw, std::size_t max, TextQuoting quoting) {
  // Secrets go first, on the whole text: cutting first could leave the start
  // of one at the end, where no longer a whole secret would match it.
  const std::string redacted = RedactSecrets(raw);
  const std::string_view text = redacted;
  const bool quoted = quoting == TextQuoting::kQuoted;
  std::string out;
  bool cut = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view one = text.substr(i, quote::DecodeRune(text.substr(i)).width);
    // Each character as quote::Quote writes it, without the quotes around.
    std::string shown(one);
    if (quoted || (one != "\"" && one != "\\")) {
      shown = quote::Quote(one);
      shown = shown.substr(1, shown.size() - 2);
    }
    if (shown.size() > max - out.size()) {
      cut = true;
      break;
    }
    out += shown;
    i += one.size();
  }
  if (cut) out += "...";
  return quoted ? "\"" + out + "\"" : out;
}

bool IsSendableHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

result::Error CheckHeaderValue(std::string_view value, std::string_view name) {
  if (IsSendableHeaderValue(value)) return {};
  return result::Error::New(
      fmt::format("{} contains a line break or another control character", name));
}

std::shared_ptr<HttpClient> NewHttpClient(HttpOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace aws
