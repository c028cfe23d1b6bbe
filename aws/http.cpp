/*
 * Sends one HTTP/1.1 request per connection, over TLS through OpenSSL when the URL is https, and
 * turns the answer or the failure into an HttpResult. Do checks the URL, method and header fields
 * before it opens a connection, then connects directly or through a proxy, writes the whole
 * request and feeds what it reads to a ResponseParser. Requests on one client share its options
 * and a TLS context made on first need. The remaining functions make server text and header values
 * fit for messages and requests.
 */
#include "aws/http.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include <fmt/format.h>

#include "aws/connection.hpp"
#include "aws/endpoint.hpp"
#include "aws/http_parser.hpp"
#include "aws/proxy.hpp"
#include "aws/secrets.hpp"
#include "aws/trust_store.hpp"
#include "core/quote/quote.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::EqualFold;

using Clock = std::chrono::steady_clock;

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
  // A fragment is for the client alone and is not sent. Without a '#', find returns npos and
  // substr keeps everything.
  rest = rest.substr(0, rest.find('#'));
  // The authority ends at the first slash or question mark, so an '@' or ':' further on, in the
  // path or query, is not taken for user information or a port.
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return fail("user information in a URL is not supported");
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("bad host in URL");
    // The brackets come off here because connecting and TLS take the bare address; they are put
    // back below for the texts that also carry a port.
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
    int p = 0;
    for (char c : portText) {
      // Testing p before it grows keeps it from overflowing on a long run of digits: it can reach
      // at most 655359. A value such as 70000 leaves the loop and is refused by the range check
      // after it.
      if (c < '0' || c > '9' || p > 65535) return fail("bad port in URL");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return fail("bad port in URL");
    t.port = p;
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
  // The length is given because a view made from the literal alone would stop before the NUL and
  // not search for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Lets the unique_ptr free the context on every early return of MakeContext.
struct CtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxDeleter>;

// The TLS settings every connection of a client shares. No key log
// callback is ever installed: nothing in the environment can make this
// process write its session secrets anywhere.
result::Result<Ctx> MakeContext(const TrustStore& store) {
  // OpenSSL queues errors per thread; a stale one left by earlier work would otherwise be reported
  // as the reason for a failure here.
  ERR_clear_error();
  Ctx ctx(SSL_CTX_new(TLS_client_method()));
  auto fail = [](std::string what) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    if (reason != nullptr) what += std::string(": ") + reason;
    return result::Result<Ctx>{nullptr, result::Error::New(std::move(what))};
  };
  if (!ctx) return fail("SSL_CTX_new");
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) return fail("TLS 1.2 minimum");
  // In a client this makes the handshake fail when the server's certificate chain does not verify
  // against the loaded CA certificates.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Servers that end a read-to-close body without close_notify: the HTTP
  // framing decides what is complete.
  SSL_CTX_set_options(
      ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // An empty path must be passed as null, which OpenSSL reads as "not given"; it fails if both are
  // null.
  if (SSL_CTX_load_verify_locations(ctx.get(), store.file.empty() ? nullptr : store.file.c_str(),
                                    store.dir.empty() ? nullptr : store.dir.c_str()) != 1) {
    return fail(fmt::format("cannot load CA certificates from {}",
                            store.file.empty() ? store.dir : store.file));
  }
  return {std::move(ctx), {}};
}

// Do keeps the state of a request in local variables, and ctx_ is the one member that changes
// after construction, under mu_.
class OpenSslHttpClient : public HttpClient {
 public:
  explicit OpenSslHttpClient(HttpOptions options) : options_(std::move(options)) {}

  HttpResult Do(const HttpRequest& req) override {
    const auto start = Clock::now();
    const Deadline deadline = start + req.timeout;
    // Connecting, the proxy's tunnel and the TLS handshake share this deadline, and it never
    // outlasts the whole request: with a timeout of 5 seconds and a connectTimeout of 10,
    // connecting gets 5.
    const Deadline connectDeadline = std::min(deadline, start + req.connectTimeout);
    HttpResult out;
    // Every failure leaves through here. The response is reset so that an error never comes with
    // part of an answer, and retryable tells the caller whether the same request may be tried
    // again.
    auto fail = [&](std::string reason, bool retryable) {
      out.response = {};
      // The URL as one log line can hold it: a garbled one is refused
      // here and must not reach the log raw.
      out.err = result::Error::New(
          fmt::format("{} {}: {}", req.method, ClipServerText(req.url, std::string::npos), reason));
      out.retryable = retryable;
      return out;
    };
    auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    // Time-outs read as libcurl's did; other failures name the step.
    auto ioFail = [&](const IoStatus& st, bool connecting, std::size_t received) {
      if (st.kind == IoStatus::kTimeout) {
        out.timedOut = true;
        return connecting
                   ? fail(fmt::format("Connection timed out after {} milliseconds ({})", elapsed(),
                                      st.reason),
                          true)
                   : fail(fmt::format("Operation timed out after {} milliseconds with {} bytes "
                                      "received",
                                      elapsed(), received),
                          true);
      }
      return fail(st.reason, st.kind == IoStatus::kFailed);
    };

    auto target = ParseTarget(req.url);
    if (target.err) return fail(target.err.message(), false);
    const Target& t = target.value;
    if (HasLineBreakOrNul(req.method) || req.method.empty()) return fail("bad method", false);
    // Names and values are copied unchanged into the request head, so a line break in one would
    // start a field of its own, and a colon in a name would move the point where the value begins.
    for (const auto& [k, v] : req.headers) {
      if (k.empty() || HasLineBreakOrNul(k) || HasLineBreakOrNul(v) ||
          k.find(':') != std::string::npos) {
        return fail("bad header field", false);
      }
    }
    // The proxy is chosen by the scheme and host of the target. No value means a direct
    // connection.
    auto proxy = ProxyFor(options_.env, t.tls ? "https" : "http", t.host);
    if (proxy.err) return fail(proxy.err.message(), false);
    SSL_CTX* ctx = nullptr;
    if (t.tls) {
      auto made = Context();
      if (made.err) return fail(made.err.message(), false);
      ctx = made.value;
    }

    Connection conn;
    const std::string& connectHost = proxy.value ? proxy.value->host : t.host;
    const int connectPort = proxy.value ? proxy.value->port : t.port;
    if (IoStatus st = conn.Connect(connectHost, connectPort, connectDeadline); !st.ok()) {
      return ioFail(st, true, 0);
    }
    // Only https needs a tunnel; plain http hands the proxy an absolute URL further down. The
    // proxy's credentials go into the CONNECT request, so the request sent inside the tunnel does
    // not carry them.
    if (proxy.value && t.tls) {
      std::string connect = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nUser-Agent: {1}\r\n",
                                        t.hostPort, options_.userAgent);
      if (!proxy.value->basicAuth.empty()) {
        connect += "Proxy-Authorization: Basic " + proxy.value->basicAuth + "\r\n";
      }
      connect += "\r\n";
      if (IoStatus st = conn.WriteAll(connect, connectDeadline); !st.ok())
        return ioFail(st, true, 0);
      // Bodyless, because the bytes after a successful answer to CONNECT belong to the tunnel and
      // not to an HTTP body.
      ResponseParser answer(kMaxHeaderBytes, 0, /*bodyless=*/true);
      if (auto r = ReadResponse(conn, answer, connectDeadline); !r.ok()) return ioFail(r, true, 0);
      if (answer.state() == ResponseParser::State::kError) {
        return fail(fmt::format("proxy {} port {}: {}", proxy.value->host, proxy.value->port,
                                answer.error()),
                    answer.fault() == ResponseParser::Fault::kTruncated ||
                        answer.fault() == ResponseParser::Fault::kEmpty);
      }
      const long status = answer.response().status;
      // Any 2xx opens the tunnel. A refusal is retryable only from 500 up: 407 would be the same
      // next time, while 502 may pass.
      if (status < 200 || status > 299) {
        return fail(fmt::format("proxy {} port {} refused the tunnel to {}: HTTP {}",
                                proxy.value->host, proxy.value->port, t.authority, status),
                    status >= 500);
      }
    }
    if (t.tls) {
      // The handshake is with the target's host, even when the bytes run through a proxy.
      if (IoStatus st = conn.StartTls(ctx, t.host, connectDeadline); !st.ok())
        return ioFail(st, true, 0);
    }

    const bool absoluteForm = proxy.value && !t.tls;
    std::string head = fmt::format("{} {} HTTP/1.1\r\n", req.method,
                                   absoluteForm ? "http://" + t.authority + t.path : t.path);
    // A Host field given by the caller wins; adding a second one would make the request invalid.
    if (!HasHeader(req.headers, "Host")) head += "Host: " + t.authority + "\r\n";
    head += "User-Agent: " + options_.userAgent + "\r\n";
    // Sent for an empty body too, as "Content-Length: 0", so that the server does not wait for one
    // or ask for a length.
    if (req.method != "GET" && req.method != "HEAD") {
      head += fmt::format("Content-Length: {}\r\n", req.body.size());
    }
    if (absoluteForm && !proxy.value->basicAuth.empty()) {
      head += "Proxy-Authorization: Basic " + proxy.value->basicAuth + "\r\n";
    }
    for (const auto& [name, value] : req.headers) head += name + ": " + value + "\r\n";
    // The connection is used for this request only and ends with this call, so the server is told
    // to close it after the answer.
    head += "Connection: close\r\n\r\n";
    head += req.body;
    if (IoStatus st = conn.WriteAll(head, deadline); !st.ok()) return ioFail(st, false, 0);

    // An answer to HEAD may state a Content-Length but has no body, so the parser must be told not
    // to wait for one.
    ResponseParser parser(kMaxHeaderBytes, options_.maxResponseBytes, req.method == "HEAD");
    if (IoStatus st = ReadResponse(conn, parser, deadline); !st.ok()) {
      return ioFail(st, false, parser.bodyBytes());
    }
    if (parser.state() == ResponseParser::State::kError) {
      using F = ResponseParser::Fault;
      const F f = parser.fault();
      // An answer that broke off or never came may succeed next time. Other faults lie in what the
      // server sent, or in its size, and are not retried.
      return fail(parser.error(), f == F::kTruncated || f == F::kEmpty);
    }
    out.response = std::move(parser.response());
    return out;
  }

 private:
  // Reads until the parser is done or failed; a failed read is returned.
  static IoStatus ReadResponse(Connection& conn, ResponseParser& parser, Deadline deadline) {
    char buf[16384];
    while (parser.state() == ResponseParser::State::kMore) {
      std::size_t got = 0;
      IoStatus st = conn.Read(buf, sizeof buf, &got, deadline);
      if (!st.ok()) return st;
      // Zero bytes from a successful read mean that the peer has closed. Finish then settles the
      // state as done or failed, which ends the loop; the parser needs this to accept a body that
      // runs until close.
      if (got == 0) {
        parser.Finish();
      } else {
        parser.Feed(std::string_view(buf, got));
      }
    }
    return {};
  }

  // The TLS context, made at the first https request.
  result::Result<SSL_CTX*> Context() {
    // Held while the context is made, so concurrent first requests make only one. A failure is not
    // stored, and the next https request tries again. The returned pointer stays valid as long as
    // the client, since ctx_ is never replaced once set.
    std::lock_guard<std::mutex> lock(mu_);
    if (!ctx_) {
      auto store = FindTrustStore(options_.env, options_.caBundle, RealTrustStoreProbe());
      if (store.err) return {nullptr, store.err};
      auto made = MakeContext(store.value);
      if (made.err) return {nullptr, made.err};
      ctx_ = std::move(made.value);
    }
    return {ctx_.get(), {}};
  }

  HttpOptions options_;
  std::mutex mu_;
  Ctx ctx_;
};

}  // namespace

// Compares names without regard to case and returns the first match. A field that is present but
// empty gives an empty string, not nullopt.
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

// Works through the redacted text one character at a time, so a cut never splits a character or an
// escape. The limit max applies to the escaped text; the dots and outer quotes are added beyond
// it.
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
    // In bare mode a quote or backslash stands for itself, as no outer quotes could be confused
    // with it. Everything else takes the quoted form minus its first and last byte, so a line feed
    // becomes the two bytes \n.
    if (quoted || (one != "\"" && one != "\\")) {
      shown = quote::Quote(one);
      shown = shown.substr(1, shown.size() - 2);
    }
    // The subtraction cannot wrap, because out never grows beyond max. With npos as max, nothing
    // is cut.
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
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and refused.
  // They pass, while a tab, 0x09, is refused like a line break.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

result::Error CheckHeaderValue(std::string_view value, std::string_view name) {
  if (IsSendableHeaderValue(value)) return {};
  // The error gives the name and not the value, which may be a credential.
  return result::Error::New(
      fmt::format("{} contains a line break or another control character", name));
}

// Does not touch the CA certificates: a missing or bad trust store shows up as the error of an
// https request, and plain http works without one.
std::shared_ptr<HttpClient> NewHttpClient(HttpOptions options) {
  return std::make_shared<OpenSslHttpClient>(std::move(options));
}

}  // namespace aws
