// One transfer over libcurl, and what its outcome means to the client:
// the pieces of the libcurl transport below its HttpClient.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "aws/transport/http.hpp"
#include "aws/transport/proxy.hpp"
#include "aws/transport/trust_store.hpp"

namespace aws::curl {

// libcurl's global state, set up once. Its failure is every request's.
CURLcode GlobalInit();

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  std::size_t maxBody = kMaxResponseBytes;
  HttpResponse response;
  std::size_t headerBytes = 0;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;
};

// What a request needs besides itself.
struct Via {
  std::optional<Proxy> proxy;
  std::optional<TrustStore> store;  // for an https server or proxy
};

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
Outcome Perform(const HttpRequest& req, const HttpOptions& options, const Via& via, Transfer* t);

// Why a transfer failed, as the client reports it; none when it worked.
struct Failure {
  std::string reason;
  bool retryable = false;
  bool timedOut = false;
};

// Why the transfer failed, none when it worked; libcurl's own texts in it
// are clipped and have `secrets` hidden.
std::optional<Failure> Classify(const Url& url, const Via& via, const Transfer& transfer,
                                const Outcome& done, const Secrets& secrets);

}  // namespace aws::curl
