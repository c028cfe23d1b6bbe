// The HTTP seam of the AWS client: one request, one response, bounded in time
// and size. The real implementation is a small HTTP/1.1 client over OpenSSL
// (aws/connection.hpp, aws/http_parser.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/shared_config.hpp"
#include "aws/sigv4.hpp"
#include "core/result/result.hpp"

namespace aws {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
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

// A server-supplied text made fit for one log line: every secret the
// process holds (see aws/secrets.hpp) becomes "<sensitive>", then control
// characters become blanks and it is cut to `max` bytes at a character
// boundary. Every server text that reaches an error message goes through
// here.
std::string ClipServerText(std::string_view text, std::size_t max = 512);

inline constexpr std::size_t kMaxResponseBytes = 8u << 20;

// Largest status line and header fields of one response.
inline constexpr std::size_t kMaxHeaderBytes = 64u << 10;

struct HttpOptions {
  std::string caBundle;  // CA file replacing the system's (AWS_CA_BUNDLE)
  std::size_t maxResponseBytes = kMaxResponseBytes;
  std::string userAgent = "bw-dump-aws/1.0";
  // Read at each request for the proxy variables (aws/proxy.hpp) and, at
  // the first https request, SSL_CERT_FILE and SSL_CERT_DIR
  // (aws/trust_store.hpp). Must outlive the client.
  std::reference_wrapper<const Env> env = ProcessEnv();
};

// The transport: HTTP/1.1, one connection per request (Connection: close);
// TLS 1.2 or later with the peer's certificate and host name always
// verified; no redirects followed (a 3xx is a response); http and https
// only. Proxies as libcurl takes them from the environment. Where the CA
// certificates come from: FindTrustStore; not finding any is the error of
// the first https request.
std::shared_ptr<HttpClient> NewHttpClient(HttpOptions options = {});

}  // namespace aws
