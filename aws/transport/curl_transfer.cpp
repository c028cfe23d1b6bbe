#include "aws/transport/curl_transfer.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/sysio/sysio.hpp"
#include "core/text/text.hpp"

namespace aws::curl {
namespace {

using text::EqualFold;

bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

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

}  // namespace

// libcurl's global state, set up once. Its failure is every request's.
CURLcode GlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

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

std::optional<Failure> Classify(const Url& url, const Via& via, const Transfer& transfer,
                                const Outcome& done, const Secrets& secrets) {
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
      return Failure{ClipServerText(secrets, done.error), true, true};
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
      return Failure{ClipServerText(secrets, done.error), true};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PROXY: return Failure{ClipServerText(secrets, done.error), true};
    default: return Failure{ClipServerText(secrets, done.error)};
  }
}

}  // namespace aws::curl
