/*
 * Carries one client connection, plain TCP or TLS, over a non-blocking socket. Connect comes
 * first, StartTls follows if TLS is wanted, and WriteAll and Read then pick their path by whether
 * `ssl_` is set. The steps share one pattern: try the call, and if it would block, poll in Wait
 * until the socket is ready or the deadline passes, then try again. Results come back as an
 * IoStatus that separates time-outs, failures and rejected TLS set-ups or certificates.
 */
#include "aws/connection.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/sysio/sysio.hpp"
#include "core/task/task.hpp"

namespace aws {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, at least 0.
int MillisLeft(Deadline deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Less than one whole millisecond also counts as expired, because the cast above cuts off the
  // fraction.
  if (left <= 0) return 0;
  // The added 1 makes up for that cut: 2.7 ms left becomes 3, so poll does not wake early and
  // spin. The cap keeps the value within int; Wait loops, so a longer deadline is merely waited
  // out in pieces.
  return left > 60'000 ? 60'000 : static_cast<int>(left) + 1;
}

// The oldest queued OpenSSL error as text, and the queue emptied.
std::string OpenSslError(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  // An empty queue means OpenSSL recorded no reason, so the caller's wording is used.
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : buf;
}

// getaddrinfo, given up at the deadline: it runs on a thread of its own so
// that a resolver that does not answer cannot hold the request past its
// time. The thread finishes on its own and frees what it got.
struct Lookup {
  // Guards the fields below. The waiting request and the lookup thread share this object, and it
  // goes away with the last of them. Either `finished` or `abandoned` is set first, and that
  // decides who frees `list`: the request if finished, the thread if abandoned.
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* list = nullptr;
};

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

IoStatus Resolve(const std::string& host, int port, Deadline deadline, AddrList* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  // Address literals need no resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
    out->reset(list);
    return {};
  }
  hints.ai_flags = AI_NUMERICSERV;
  auto lookup = std::make_shared<Lookup>();
  // Everything is captured by value because the thread may still be running after Resolve has
  // returned and its arguments are gone.
  auto run = [lookup, host, service, hints] {
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    std::lock_guard<std::mutex> lock(lookup->mu);
    // Nobody is left to take the result, so the thread frees it itself.
    if (lookup->abandoned) {
      if (rc == 0) ::freeaddrinfo(res);
      return;
    }
    lookup->rc = rc;
    lookup->list = res;
    lookup->finished = true;
    lookup->done.notify_all();
  };
  // No thread to be had: resolve here, bounded by the resolver's own time-outs.
  if (!task::StartDetached(run, task::kLookupStack)) run();
  std::unique_lock<std::mutex> lock(lookup->mu);
  // The condition is tested before waiting, so a lookup that already ran on this thread is
  // accepted even if the deadline has passed meanwhile.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    // Set while the lock is held again, so the thread either finished before this or will see the
    // mark; the list cannot be lost in between.
    lookup->abandoned = true;
    return {IoStatus::kTimeout, fmt::format("resolving {}", host)};
  }
  if (lookup->rc != 0) {
    const std::string why =
        lookup->rc == EAI_SYSTEM ? sysio::Reason(errno) : ::gai_strerror(lookup->rc);
    return {IoStatus::kFailed, fmt::format("could not resolve host {}: {}", host, why)};
  }
  out->reset(lookup->list);
  return {};
}

// Gives "?" for a family other than IPv4 and IPv6.
std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// A socket BIO that sends with MSG_NOSIGNAL: OpenSSL's own socket BIO
// writes with write(2), which raises SIGPIPE when the peer has gone.
int BioWrite(BIO* b, const char* data, int len) {
  // The descriptor itself is stored in the BIO's data pointer by StartTls; it does not point to
  // memory.
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  // The retry flag is what makes SSL_get_error answer "want write" instead of reporting a broken
  // connection, and so leads the caller to Wait.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

// The receiving half, with the same retry rule. A return of 0 means that the peer closed its side.
int BioRead(BIO* b, char* data, int len) {
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(fd, data, static_cast<std::size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

// OpenSSL flushes during the handshake and takes anything but success as a failure. Nothing is
// buffered here, so a flush is done at once.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  // A BIO not marked as initialised refuses reads and writes.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  // Built once, on first use, and shared by all connections. A failed creation is remembered as
  // null, which StartTls checks.
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bw socket");
    if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

}  // namespace

Connection::~Connection() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees the BIO too
  // The BIO has no destroy callback, so freeing it leaves the descriptor open and it must be
  // closed here.
  if (fd_ >= 0) ::close(fd_);
}

IoStatus Connection::Wait(short events, Deadline deadline, const char* what) {
  for (;;) {
    int left = MillisLeft(deadline);
    if (left == 0) return {IoStatus::kTimeout, what};
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, left);
    // Error and hang-up events also end the wait as success; the next socket call then reports the
    // actual cause. A result of 0 goes round again and meets the deadline check.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR)
      return {IoStatus::kFailed, fmt::format("poll: {}", sysio::Reason(errno))};
  }
}

IoStatus Connection::Connect(const std::string& host, int port, Deadline deadline) {
  AddrList list;
  IoStatus st = Resolve(host, port, deadline, &list);
  if (!st.ok()) return st;
  // The answer if the list turns out to be empty; otherwise the last address tried supplies the
  // error.
  IoStatus last{IoStatus::kFailed, fmt::format("connect to {} port {}: no address", host, port)};
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    const std::string where = fmt::format("{} port {}", AddressText(a->ai_addr), port);
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = {IoStatus::kFailed, fmt::format("socket: {}", sysio::Reason(errno))};
      continue;
    }
    // Stored before the outcome is known because Wait polls `fd_`.
    fd_ = fd;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      st = Wait(POLLOUT, deadline, "connect");
      // The deadline covers all addresses together, so a time-out ends the search. The descriptor
      // stays in `fd_` for the destructor.
      if (st.kind == IoStatus::kTimeout) {
        st.reason = fmt::format("connect to {}", where);
        return st;
      }
      // A writable socket only says that the attempt is over. SO_ERROR tells how it ended: 0 if
      // connected, or a code such as ECONNREFUSED, which is put into errno for the message below.
      int err = 0;
      socklen_t len = sizeof err;
      if (st.ok() && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      rc = st.ok() && err == 0 ? 0 : -1;
      if (err != 0) errno = err;
    }
    if (rc == 0) {
      peer_ = where;
      return {};
    }
    last = {IoStatus::kFailed, fmt::format("connect to {}: {}", where, sysio::Reason(errno))};
    ::close(fd);
    // Reset so that the destructor does not close the same number again, which could by then
    // belong to another file.
    fd_ = -1;
  }
  return last;
}

// Needs a descriptor from Connect. On failure `ssl_` may already be set, and the destructor frees
// it.
IoStatus Connection::StartTls(SSL_CTX* ctx, const std::string& host, Deadline deadline) {
  ERR_clear_error();
  const BIO_METHOD* method = SocketMethod();
  ssl_ = SSL_new(ctx);
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    return {IoStatus::kRejected, "TLS set-up: " + OpenSslError("out of memory")};
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
  // From here on `ssl_` owns the BIO, used for both directions, so later error paths must not free
  // it.
  SSL_set_bio(ssl_, bio, bio);

  unsigned char addr[16];
  // An address is checked against the certificate's IP entries and sent without a server name,
  // since that TLS extension carries host names only. A name is both checked and sent.
  const bool literal = ::inet_pton(AF_INET, host.c_str(), addr) == 1 ||
                       ::inet_pton(AF_INET6, host.c_str(), addr) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  // Refuses certificate names with a wildcard inside a label, such as "f*.example.com".
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                    : SSL_set1_host(ssl_, host.c_str()) == 1 &&
                          SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  if (!ok) return {IoStatus::kRejected, "TLS set-up: " + OpenSslError("bad host name")};
  // Without this a client handshake would go on despite a certificate that fails verification.
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);

  for (;;) {
    // SSL_get_error also looks at the error queue, so entries left from earlier calls would
    // distort its answer. Clearing errno lets a real system error be told from a plain close.
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      IoStatus st = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "TLS handshake");
      if (!st.ok()) {
        if (st.kind == IoStatus::kTimeout) st.reason = fmt::format("TLS handshake with {}", peer_);
        return st;
      }
      continue;
    }
    // Looked at first so that a bad certificate is reported as kRejected, apart from the kFailed
    // of a broken connection.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      return {IoStatus::kRejected,
              fmt::format("TLS handshake with {}: certificate verify failed: {}", peer_,
                          X509_verify_cert_error_string(verify))};
    }
    std::string why = e == SSL_ERROR_SYSCALL && errno != 0
                          ? sysio::Reason(errno)
                          : OpenSslError("connection closed by peer");
    return {IoStatus::kFailed, fmt::format("TLS handshake with {}: {}", peer_, why)};
  }
}

IoStatus Connection::WriteAll(std::string_view data, Deadline deadline) {
  std::size_t off = 0;
  while (off < data.size()) {
    // At most 1 MiB at a time, which keeps the int cast for SSL_write valid. After a wait, `off`
    // is unchanged and the same bytes and length are offered again, as OpenSSL requires of a
    // repeated write.
    const std::size_t chunk = std::min<std::size_t>(data.size() - off, 1 << 20);
    if (ssl_ != nullptr) {
      ERR_clear_error();
      errno = 0;
      int n = SSL_write(ssl_, data.data() + off, static_cast<int>(chunk));
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        continue;
      }
      int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // TLS may need to read before it can write, so the event to wait for follows the error and
        // not the direction.
        IoStatus st = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "send");
        if (!st.ok()) return st;
        continue;
      }
      std::string why = e == SSL_ERROR_SYSCALL && errno != 0 ? sysio::Reason(errno)
                                                             : OpenSslError("connection closed");
      return {IoStatus::kFailed, fmt::format("send to {}: {}", peer_, why)};
    }
    ssize_t n = ::send(fd_, data.data() + off, chunk, MSG_NOSIGNAL);
    if (n >= 0) {
      // send may take only part of the chunk; the loop continues from there.
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      IoStatus st = Wait(POLLOUT, deadline, "send");
      if (!st.ok()) return st;
      continue;
    }
    return {IoStatus::kFailed, fmt::format("send to {}: {}", peer_, sysio::Reason(errno))};
  }
  return {};
}

// Returns after the first data received, which may be less than `cap`. Success with `*got` at 0
// means the end of the stream, so a plain read needs `cap` above 0 to be distinguishable from it.
IoStatus Connection::Read(char* buf, std::size_t cap, std::size_t* got, Deadline deadline) {
  *got = 0;
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      errno = 0;
      std::size_t n = 0;
      int rc = SSL_read_ex(ssl_, buf, cap, &n);
      if (rc == 1) {
        *got = n;
        return {};
      }
      int e = SSL_get_error(ssl_, rc);
      // The peer ended the TLS session properly with close_notify, which counts as end of stream.
      if (e == SSL_ERROR_ZERO_RETURN) return {};
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        IoStatus st = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "receive");
        if (!st.ok()) return st;
        continue;
      }
      if (e == SSL_ERROR_SYSCALL && errno == 0) return {};  // the peer closed without close_notify
      std::string why = e == SSL_ERROR_SYSCALL ? sysio::Reason(errno) : OpenSslError("TLS error");
      return {IoStatus::kFailed, fmt::format("receive from {}: {}", peer_, why)};
    }
    ssize_t n = ::recv(fd_, buf, cap, 0);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      IoStatus st = Wait(POLLIN, deadline, "receive");
      if (!st.ok()) return st;
      continue;
    }
    return {IoStatus::kFailed, fmt::format("receive from {}: {}", peer_, sysio::Reason(errno))};
  }
}

}  // namespace aws
