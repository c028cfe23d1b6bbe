#include "aws/transport/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "aws/credentials/secrets.hpp"
#include "aws/transport/proxy.hpp"
#include "aws/transport/trust_store.hpp"
#include "core/quote/quote.hpp"
#include "core/sysio/sysio.hpp"
#include "core/task/task.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::EqualFold;

// Why the transport will not send to `url`, a URL that ParseUrl made or
// the code put together; "" when it will.
std::string_view UrlFault(const Url& url) {
  if (HasControlOrSpace(url.String()))
    return "control characters and spaces are not allowed in a URL";
  if (!EqualFold(url.scheme, "https") && !EqualFold(url.scheme, "http"))
    return "only http and https URLs are supported";
  if (url.host.empty()) return "URL without a host";
  if (url.port < 0 || url.port > 65535) return "bad port in URL";
  return "";
}

bool IsTls(const Url& url) { return EqualFold(url.scheme, "https"); }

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

// Sets options of `easy` one after another until libcurl refuses one.
class CurlSettings {
 public:
  CurlSettings(CURL* easy, char* errors)
      : easy_(easy), ok_(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors) == CURLE_OK) {}
  template <typename T>
  void Set(CURLoption option, T value) {
    if (ok_) ok_ = curl_easy_setopt(easy_, option, value) == CURLE_OK;
  }
  bool ok() const { return ok_; }

 private:
  CURL* easy_;
  bool ok_;
};

long Ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// The request itself: URL, method, body, header fields and time limits.
// `url` is req.url as text, kept alive by the caller.
void SetRequest(CurlSettings& o, const HttpRequest& req, const std::string& url,
                const HttpOptions& options, curl_slist* headers) {
  o.Set(CURLOPT_URL, url.c_str());
  o.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.Set(CURLOPT_FOLLOWLOCATION, 0L);
  o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  o.Set(CURLOPT_PATH_AS_IS, 1L);  // the path as signed
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_FORBID_REUSE, 1L);
  o.Set(CURLOPT_FRESH_CONNECT, 1L);
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, Ms(std::min(req.connectTimeout, req.timeout)));
  o.Set(CURLOPT_TIMEOUT_MS, Ms(req.timeout));
  o.Set(CURLOPT_USERAGENT, options.userAgent.c_str());
  o.Set(CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    o.Set(CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    o.Set(CURLOPT_NOBODY, 1L);
  } else {
    // Every other method carries its body and its Content-Length, 0 too.
    o.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    o.Set(CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

// The proxy (none but the one given) and TLS, for the server and an https
// proxy alike.
void SetVia(CurlSettings& o, const Via& via) {
  const char* caFile = nullptr;
  const char* caDir = nullptr;
  if (via.store) {
    if (!via.store->file.empty()) caFile = via.store->file.c_str();
    if (!via.store->dir.empty()) caDir = via.store->dir.c_str();
  }
  o.Set(CURLOPT_PROXY, via.proxy ? via.proxy->url.c_str() : "");
  o.Set(CURLOPT_NOPROXY, "");
  o.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  o.Set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  o.Set(CURLOPT_CAINFO, caFile);
  o.Set(CURLOPT_CAPATH, caDir);
  o.Set(CURLOPT_PROXY_CAINFO, caFile);
  o.Set(CURLOPT_PROXY_CAPATH, caDir);
  o.Set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
}

// Where the response goes.
void SetCallbacks(CurlSettings& o, Transfer* t) {
  o.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maxBody));
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_WRITEDATA, t);
  o.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  o.Set(CURLOPT_HEADERDATA, t);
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
  const std::string url = req.url.String();
  CurlSettings o(easy.get(), errors);
  SetRequest(o, req, url, options, headers.value.get());
  SetVia(o, via);
  SetCallbacks(o, t);
  if (!o.ok()) {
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

std::optional<Failure> Classify(const Url& url, const Via& via, const Transfer& transfer,
                                const Outcome& done) {
  if (transfer.bodyTooLarge || done.rc == CURLE_FILESIZE_EXCEEDED)
    return Failure{fmt::format("response larger than {} bytes", transfer.maxBody)};
  if (transfer.headerTooLarge)
    return Failure{fmt::format("response header larger than {} bytes", kMaxHeaderBytes)};
  if (via.proxy && done.connectStatus != 0 &&
      (done.connectStatus < 200 || done.connectStatus > 299)) {
    return Failure{
        fmt::format("proxy {} port {} refused the tunnel to {}: HTTP {}", via.proxy->host,
                    via.proxy->port, url.HostPort(), done.connectStatus),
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
            fmt::format("connect to {} port {}: {}", via.proxy ? via.proxy->host : url.host,
                        via.proxy ? via.proxy->port : url.EffectivePort(),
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

// Why a method or header field cannot be sent as it is; "" when it can.
std::string_view RequestFault(const HttpRequest& req) {
  if (HasLineBreakOrNul(req.method) || req.method.empty() ||
      req.method.find_first_of(" \t") != std::string::npos) {
    return "bad method";
  }
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || HasLineBreakOrNul(k) || HasLineBreakOrNul(v) ||
        k.find_first_of(":; \t") != std::string::npos) {
      return "bad header field";
    }
  }
  return "";
}

// Runs `run` with whatever threads libcurl starts for it on a task of its
// own: a thread that holds no capability, whatever the caller holds. No
// thread to be had: it runs here.
void RunOnTask(const std::function<void()>& run) {
  task::Joinable worker;
  if (worker.Start(run, task::kLookupStack) == 0) {
    worker.Join();
  } else {
    run();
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
      out.err = result::Error::New(fmt::format(
          "{} {}: {}", req.method, ClipServerText(req.url.String(), std::string::npos), reason));
      out.retryable = retryable;
      return out;
    };
    if (auto why = UrlFault(req.url); !why.empty()) return fail(std::string(why), false);
    if (auto why = RequestFault(req); !why.empty()) return fail(std::string(why), false);
    auto via = Route(req.url);
    if (via.err) return fail(via.err.message(), false);
    if (GlobalInit() != CURLE_OK) return fail("libcurl could not be initialised", false);

    Transfer transfer;
    transfer.maxBody = options_.maxResponseBytes;
    Outcome done;
    RunOnTask([&] { done = Perform(req, options_, via.value, &transfer); });
    if (auto failure = Classify(req.url, via.value, transfer, done)) {
      out.timedOut = failure->timedOut;
      return fail(failure->reason, failure->retryable);
    }
    transfer.response.status = done.status;
    out.response = std::move(transfer.response);
    return out;
  }

 private:
  // The proxy a request to `url` goes through, and the CA certificates when
  // the server or the proxy is spoken to over TLS.
  result::Result<Via> Route(const Url& url) {
    Via via;
    auto proxy = ProxyFor(options_.env, IsTls(url) ? "https" : "http", url.host);
    if (proxy.err) return {{}, proxy.err};
    via.proxy = std::move(proxy.value);
    if (IsTls(url) || (via.proxy && via.proxy->tls)) {
      auto store = Store();
      if (store.err) return {{}, store.err};
      via.store = std::move(store.value);
    }
    return {std::move(via), {}};
  }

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
