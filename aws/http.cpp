#include "aws/http.hpp"

// libcurl's headers give the types and constants; the library itself is
// loaded on first use (see Curl below).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "aws/secrets.hpp"

namespace aws {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 << 10;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl, loaded when the first request is made. Linking it would load it
// and its forty-odd dependencies (TLS stacks, Kerberos, LDAP, ...) into every
// start of the program, which costs tens of milliseconds and megabytes of
// memory, while most runs never make a request.
struct CurlLib {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded library, or null with the reason in `why`. Never unloaded.
const CurlLib* Curl(std::string* why = nullptr) {
  static std::string* error = nullptr;
  static const CurlLib* lib = [] () -> const CurlLib* {
    // libcurl on OpenSSL appends every TLS session's secrets to the file
    // named by SSLKEYLOGFILE, which it opens in curl_global_init. Nothing in
    // the environment may make this process write its keys out: the
    // variable goes before the library can see it.
    ::unsetenv("SSLKEYLOGFILE");
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* e = ::dlerror();
      error = new std::string(e != nullptr ? e : "dlopen failed");
      return nullptr;
    }
    auto* l = new CurlLib;
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (fn == nullptr) ok = false;
    };
    sym(l->global_init, "curl_global_init");
    sym(l->easy_init, "curl_easy_init");
    sym(l->easy_cleanup, "curl_easy_cleanup");
    sym(l->easy_setopt, "curl_easy_setopt");
    sym(l->easy_perform, "curl_easy_perform");
    sym(l->easy_getinfo, "curl_easy_getinfo");
    sym(l->easy_strerror, "curl_easy_strerror");
    sym(l->slist_append, "curl_slist_append");
    sym(l->slist_free_all, "curl_slist_free_all");
    if (!ok) {
      error = new std::string("libcurl.so.4 lacks a function this program needs");
      return nullptr;
    }
    l->global_init(CURL_GLOBAL_DEFAULT);
    return l;
  }();
  if (lib == nullptr && why != nullptr) *why = *error;
  return lib;
}

struct EasyDeleter {
  void operator()(CURL* c) const { Curl()->easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Where the callbacks put what arrives.
struct Sink {
  HttpResponse* resp;
  std::size_t maxBody;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->resp->body.size() + len > s->maxBody) {
    s->tooLarge = true;
    return 0;  // aborts the transfer
  }
  s->resp->body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  s->headerBytes += len;
  if (s->headerBytes > kMaxHeaderBytes) {
    s->tooLarge = true;
    return 0;
  }
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    s->resp->headers.clear();  // a new response (after 100 Continue)
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  s->resp->headers.emplace_back(std::string(TrimLine(line.substr(0, colon))),
                                std::string(TrimLine(line.substr(colon + 1))));
  return len;
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options) : options_(std::move(options)) {}

  HttpResult Do(const HttpRequest& req) override {
    HttpResult out;
    std::string why;
    const CurlLib* lib = Curl(&why);
    if (lib == nullptr) {
      out.err = result::Error::New("cannot load libcurl: " + why);
      return out;
    }
    Easy easy(lib->easy_init());
    if (!easy) {
      out.err = result::Error::New("curl_easy_init failed");
      return out;
    }
    Slist headers;
    auto add = [&](const std::string& line) {
      curl_slist* next = lib->slist_append(headers.get(), line.c_str());
      if (next != nullptr) {
        (void)headers.release();
        headers.reset(next);
      }
      return next != nullptr;
    };
    bool ok = true;
    for (const auto& [name, value] : req.headers) {
      // curl drops a header given as "Name:" with no value; "Name;" sends it empty.
      ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
    }
    ok = ok && add("Expect:");  // no 100-continue round trip
    if (!ok) {
      out.err = result::Error::New("curl_slist_append failed");
      return out;
    }

    Sink sink{&out.response, options_.maxResponseBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = easy.get();
    lib->easy_setopt(c, CURLOPT_URL, req.url.c_str());
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caBundle.empty()) lib->easy_setopt(c, CURLOPT_CAINFO, options_.caBundle.c_str());
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count()));
    lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    lib->easy_setopt(c, CURLOPT_USERAGENT, options_.userAgent.c_str());
    lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    if (req.method == "GET") {
      lib->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      lib->easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      lib->easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      lib->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    CURLcode rc = lib->easy_perform(c);
    if (rc != CURLE_OK) {
      if (sink.tooLarge) {
        out.err = result::Error::New(fmt::format("{} {}: response larger than {} bytes", req.method,
                                                 req.url, options_.maxResponseBytes));
        return out;
      }
      std::string reason = errbuf[0] != '\0' ? std::string(TrimLine(errbuf)) : lib->easy_strerror(rc);
      out.err = result::Error::New(fmt::format("{} {}: {}", req.method, req.url, reason));
      out.retryable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                      rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_SEND_ERROR ||
                      rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
                      rc == CURLE_PARTIAL_FILE || rc == CURLE_SSL_CONNECT_ERROR;
      return out;
    }
    long status = 0;
    lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    out.response.status = status;
    return out;
  }

 private:
  HttpOptions options_;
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

std::string ClipServerText(std::string_view raw, std::size_t max) {
  // Secrets go first, on the whole text: cutting first could leave the start
  // of one at the end, where no longer a whole secret would match it.
  const std::string redacted = RedactSecrets(raw);
  std::string_view text = redacted;
  bool cut = text.size() > max;
  if (cut) {
    std::size_t n = max;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text = text.substr(0, n);
  }
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (cut) out += "...";
  return out;
}

std::shared_ptr<HttpClient> NewCurlHttpClient(HttpOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace aws
