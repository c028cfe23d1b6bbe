// The host-name resolver task: clients queue host texts, the task resolves
// them one at a time into a cache that is emptied every 30 minutes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agents/common/queue.hpp"
#include "core/clock/clock.hpp"

namespace common {

// An IP address's bytes: 4 for IPv4, 16 for IPv6, none when unresolved.
using Address = std::vector<std::uint8_t>;

inline constexpr std::size_t kResolverQueueSize = 256;
inline constexpr std::chrono::seconds kResolverFlushInterval{1800};

// Resolves a host name or address literal of either family with the system
// resolver. An address with an IPv4 form (IPv4-mapped included) gives its 4
// bytes; failure gives an empty address. A text with a colon prefers an
// IPv6 answer, any other an IPv4 one.
Address resolveHost(const std::string& host);

// The name service the resolver asks; abstract so tests can give their own
// answers.
class ResolverSystem {
 public:
  virtual ~ResolverSystem() = default;
  // The address of `host`, as resolveHost gives it; empty when unresolved.
  virtual Address Resolve(const std::string& host) = 0;
};

// The system resolver (resolveHost). Never destroyed.
ResolverSystem& RealResolverSystem();

class Resolver {
 public:
  // Resolves through `sys` and sleeps on `clock`, which must outlive the
  // resolver. A Resolver whose flush was ever called must never be
  // destroyed: its sleeper keeps using it.
  Resolver(ResolverSystem& sys, clocks::Clock& clock);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The request queue (room for 256 texts; a put blocks while it is full).
  BoundedQueue<std::string>& Requests() { return requests_; }

  // Replaces the cache by an empty one and starts the sleeper that calls
  // this again after 30 minutes and then ends.
  void flushResolver();

  // The resolver task's body: resolves queued texts into the cache, without
  // holding the lock while resolving. Returns when the queue is closed.
  void asyncResolver();

  // The cached address of `host` as queued; nothing when it isn't cached.
  std::optional<Address> Lookup(const std::string& host) const;
  std::size_t CacheSize() const;

  // Sleeper tasks started and not yet ended.
  int SleepersAlive() const { return sleepers_.load(); }

 private:
  using Cache = std::unordered_map<std::string, Address>;

  ResolverSystem& sys_;
  clocks::Clock& clock_;
  BoundedQueue<std::string> requests_{kResolverQueueSize};
  mutable std::mutex resolverLock_;  // guards resolverCache_
  std::unique_ptr<Cache> resolverCache_;
  std::atomic<int> sleepers_{0};
};

// The process-wide resolver, on the system resolver and a real sleep. Never
// destroyed.
Resolver& resolver();

// flushResolver and asyncResolver of the process-wide resolver.
void flushResolver();
void asyncResolver();

}  // namespace common
