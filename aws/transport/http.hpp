// The HTTP seam of the AWS client: one request, one response, bounded in time
// and size. The real implementation is libcurl's.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/seams.hpp"
#include "aws/transport/url.hpp"
#include "core/result/result.hpp"

namespace aws {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  Url url;          // as parsed where it was named; the transport only checks it
  Headers headers;  // sent as given; the transport adds only Content-Length and User-Agent
  std::string body;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds timeout{15000};  // whole exchange
};

struct HttpResponse {
  long status = 0;
  Headers headers;
  std::string body;

  // First header of that name, in any letter case.
  std::optional<std::string> Header(std::string_view name) const;
};

// The response, or a transport error (no complete response). Connection
// failures and timeouts are retryable; an oversized response is not.
// Its own record, not a result::Result: a failed attempt's retryability and
// time-out are facts an error value, which holds only its message, cannot carry.
struct HttpResult {
  HttpResponse response;
  result::Error err;
  bool retryable = false;
  bool timedOut = false;  // the connection or the exchange ran out of time
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult Do(const HttpRequest& req) = 0;
};

// "An error occurred (CODE) when calling the OPERATION operation: MESSAGE".
std::string OperationErrorText(std::string_view code, std::string_view operation,
                               std::string_view message);

// How ClipServerText shows a text: as it stands inside a message, or in
// double quotes for a message that quotes it.
enum class TextQuoting { kBare, kQuoted };

class Secrets;  // aws/credentials/secrets.hpp

// A text from a server or a child process made fit for one log line: every
// secret of `secrets` becomes "<sensitive>", then control characters are
// escaped as quote::Quote escapes them (\r \n \t, \xNN for NUL, ESC and
// the others), as are bytes that are not UTF-8 and other non-printable
// characters, and it is cut to `max` bytes at a character or escape
// boundary ("..." marks a cut). kBare keeps quotes and backslashes as they
// are; kQuoted gives quote::Quote's form, in double quotes with those
// escaped. Letter case must not be changed before: a secret is only found
// as it was remembered. Every server or child text that reaches an error
// message goes through here.
std::string ClipServerText(const Secrets& secrets, std::string_view text, std::size_t max = 512,
                           TextQuoting quoting = TextQuoting::kBare);

// True when a header value holds no line break, NUL or other control
// character: what a value from a setting or a server must be before it is
// sent.
bool IsSendableHeaderValue(std::string_view value);

// "NAME contains a line break or another control character" when `value`
// is not sendable, else no error. The value itself is never shown: it may
// be a secret.
result::Error CheckHeaderValue(std::string_view value, std::string_view name);

inline constexpr std::size_t kMaxResponseBytes = 8u << 20;

// Largest status line and header fields of one response.
inline constexpr std::size_t kMaxHeaderBytes = 64u << 10;

// What the libcurl transport is made with. What it refers to must outlive
// the client.
struct HttpOptions {
  HttpOptions(const Env& e, const Secrets& s) : env(e), secrets(s) {}

  // Read at each request for the proxy variables (aws/transport/proxy.hpp)
  // and, at the first https request, SSL_CERT_FILE and SSL_CERT_DIR
  // (aws/transport/trust_store.hpp).
  const Env& env;
  // Hidden from every error text the client returns.
  const Secrets& secrets;
  std::string caBundle;  // CA file replacing the system's (AWS_CA_BUNDLE)
  std::size_t maxResponseBytes = kMaxResponseBytes;
  std::string userAgent = "bw-dump-aws/1.0";
};

// The transport, over libcurl: HTTP/1.1, one connection per request
// (Connection: close); TLS 1.2 or later with the peer's certificate and host
// name always verified, for the server and an https:// proxy alike; no
// redirects followed (a 3xx is a response); http and https only. Proxies
// from the environment as ProxyFor picks them. Where the CA certificates
// come from: FindTrustStore; not finding any is the error of the first
// request that needs them. Each transfer runs on a task of its own (or on
// the caller's thread when no thread can be had), so that it and the
// resolver threads libcurl starts hold no capability.
std::unique_ptr<HttpClient> NewHttpClient(const HttpOptions& options);

// Makes the transport of a session from its settings; abstract so tests
// hand out their own.
class HttpTransports {
 public:
  virtual ~HttpTransports() = default;
  // A transport made with `options`.
  virtual std::unique_ptr<HttpClient> New(const HttpOptions& options) = 0;
};

// NewHttpClient's transports. Never destroyed.
HttpTransports& RealHttpTransports();

}  // namespace aws
