/*
 * Turns queued host texts into cached addresses on a background task. Callers put texts into the
 * request queue; asyncResolver takes them one by one, asks the ResolverSystem and stores the
 * answer, failures included, under resolverLock_. Lookup only reads that cache and never starts a
 * resolution itself. flushResolver swaps in an empty cache and starts a sleeper that calls it
 * again, so one call keeps the cycle going as long as threads can be started.
 */
#include "agents/common/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/nodestructor/nodestructor.hpp"
#include "core/task/task.hpp"

namespace common {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// Expects an AF_INET or AF_INET6 entry: another family would be read as sockaddr_in6, which is why
// resolveHost skips those first.
Address bytesOf(const addrinfo* a) {
  if (a->ai_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    return Address(b, b + 4);
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
  const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
  // An IPv4-mapped address is an IPv4 address.
  if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) return Address(b + 12, b + 16);
  return Address(b, b + 16);
}

}  // namespace

Address resolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  const std::unique_ptr<addrinfo, AddrinfoFree> owner(res);
  const bool want6 = host.find(':') != std::string::npos;
  const addrinfo* first = nullptr;
  const addrinfo* preferred = nullptr;
  for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (first == nullptr) first = a;
    if ((a->ai_family == AF_INET6) == want6) {
      preferred = a;
      break;
    }
  }
  if (preferred == nullptr) preferred = first;
  return preferred == nullptr ? Address() : bytesOf(preferred);
}

namespace {

class SystemResolver final : public ResolverSystem {
 public:
  Address Resolve(const std::string& host) override { return resolveHost(host); }
};

}  // namespace

ResolverSystem& RealResolverSystem() {
  static nodestructor::NoDestructor<SystemResolver> sys;
  return *sys;
}

Resolver::Resolver(ResolverSystem& sys, clocks::Clock& clock)
    : sys_(sys), clock_(clock), resolverCache_(new Cache) {}

void Resolver::flushResolver() {
  std::lock_guard<std::mutex> l(resolverLock_);
  resolverCache_ = std::make_unique<Cache>();
  // Every flush starts one sleeper and every sleeper ends after its flush,
  // so one sleeper is alive at a time. It takes the lock only after waking.
  sleepers_.fetch_add(1);
  const bool started = task::StartDetached(
      [this] {
        clock_.SleepFor(kResolverFlushInterval);
        flushResolver();
        // Uncounted only after the flush has counted its successor, so the number can briefly read
        // 2 in between.
        sleepers_.fetch_sub(1);
      },
      task::kStack);
  // Without a thread the cache is no longer emptied; load stays silent.
  if (!started) sleepers_.fetch_sub(1);
}

void Resolver::asyncResolver() {
  while (std::optional<std::string> host = requests_.Take()) {
    // Resolving before taking the lock keeps lookups and flushes from waiting on a slow name
    // service. An answer that arrives after a flush lands in the new cache.
    Address addr = sys_.Resolve(*host);
    std::lock_guard<std::mutex> l(resolverLock_);
    (*resolverCache_)[*host] = std::move(addr);
  }
}

std::optional<Address> Resolver::Lookup(const std::string& host) const {
  std::lock_guard<std::mutex> l(resolverLock_);
  const auto it = resolverCache_->find(host);
  // Nothing means no answer stored since the last flush; a cached failure comes back as an empty
  // address instead.
  if (it == resolverCache_->end()) return std::nullopt;
  return it->second;
}

std::size_t Resolver::CacheSize() const {
  std::lock_guard<std::mutex> l(resolverLock_);
  return resolverCache_->size();
}

Resolver& resolver() {
  static nodestructor::NoDestructor<Resolver> r(RealResolverSystem(), clocks::RealClock());
  return *r;
}

void flushResolver() { resolver().flushResolver(); }
void asyncResolver() { resolver().asyncResolver(); }

}  // namespace common
