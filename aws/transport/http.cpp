#include "aws/transport/http.hpp"

#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "aws/credentials/secrets.hpp"
#include "aws/transport/curl_transfer.hpp"
#include "aws/transport/proxy.hpp"
#include "aws/transport/trust_store.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/quote/quote.hpp"
#include "core/task/task.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using curl::Via;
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

// What would end a request line or header field early, or cut it short.
bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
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
  explicit CurlHttpClient(const HttpOptions& options) : options_(options) {}

  HttpResult Do(const HttpRequest& req) override {
    HttpResult out;
    auto fail = [&](std::string reason, bool retryable) {
      out.response = {};
      // The URL as one log line can hold it: a garbled one is refused
      // here and must not reach the log raw.
      out.err = result::Error::New(fmt::format(
          "{} {}: {}", req.method,
          ClipServerText(options_.secrets, req.url.String(), std::string::npos), reason));
      out.retryable = retryable;
      return out;
    };
    if (auto why = UrlFault(req.url); !why.empty()) return fail(std::string(why), false);
    if (auto why = RequestFault(req); !why.empty()) return fail(std::string(why), false);
    auto via = Route(req.url);
    if (via.err) return fail(via.err.message(), false);
    if (curl::GlobalInit() != CURLE_OK) return fail("libcurl could not be initialised", false);

    curl::Transfer transfer;
    transfer.maxBody = options_.maxResponseBytes;
    curl::Outcome done;
    RunOnTask([&] { done = curl::Perform(req, options_, via.value, &transfer); });
    if (auto failure = curl::Classify(req.url, via.value, transfer, done, options_.secrets)) {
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

std::string ClipServerText(const Secrets& secrets, std::string_view raw, std::size_t max,
                           TextQuoting quoting) {
  // Secrets go first, on the whole text: cutting first could leave the start
  // of one at the end, where no longer a whole secret would match it.
  const std::string redacted = secrets.Redact(raw);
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

std::unique_ptr<HttpClient> NewHttpClient(const HttpOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

namespace {

class CurlTransports final : public HttpTransports {
 public:
  std::unique_ptr<HttpClient> New(const HttpOptions& options) override {
    return NewHttpClient(options);
  }
};

}  // namespace

HttpTransports& RealHttpTransports() {
  static nodestructor::NoDestructor<CurlTransports> transports;
  return *transports;
}

}  // namespace aws