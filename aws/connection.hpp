// One client connection of the HTTP transport: TCP, optionally TLS on top
// (OpenSSL), every step ending by a deadline. Writes never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace aws {

using Deadline = std::chrono::steady_clock::time_point;

// How a step ended. kFailed is worth another attempt (the network, the
// peer); kRejected is not (the peer's certificate, a setting).
struct IoStatus {
  enum Kind { kOk, kTimeout, kFailed, kRejected };
  Kind kind = kOk;
  std::string reason;  // "connect to 127.0.0.1 port 9: Connection refused"

  bool ok() const { return kind == kOk; }
};

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Resolves `host` (getaddrinfo) and connects to the first of its
  // addresses that accepts.
  IoStatus Connect(const std::string& host, int port, Deadline deadline);
  // TLS handshake over the connection with `ctx`: SNI for a host name, and
  // the peer's certificate must name `host` (a name or an IP address).
  IoStatus StartTls(SSL_CTX* ctx, const std::string& host, Deadline deadline);
  IoStatus WriteAll(std::string_view data, Deadline deadline);
  // Up to `cap` bytes into `buf`; *got = 0 with kOk at the end of the stream.
  IoStatus Read(char* buf, std::size_t cap, std::size_t* got, Deadline deadline);

 private:
  // Waits for `events` on the socket; kTimeout at the deadline.
  IoStatus Wait(short events, Deadline deadline, const char* what);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string peer_;  // "HOST port N" for error texts
};

}  // namespace aws
