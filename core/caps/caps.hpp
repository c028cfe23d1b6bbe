// The process's capabilities. bw-dump is started with CAP_NET_RAW and
// CAP_NET_ADMIN, which it needs for one step: opening and activating the
// capture. Everything else (parsing settings, name lookups, HTTPS, hours of
// streaming) runs without them:
//   - at load, before any thread starts, the effective, inheritable and
//     ambient sets are emptied and only the permitted set is kept, and every
//     thread started after that drops every set as it starts;
//   - the thread that opens the capture raises the two in its effective set
//     for the open only (Raised);
//   - right after the open every set is dropped for good (DropForGood), and
//     that every thread of the process holds none is checked.
// Capabilities belong to a thread on Linux, not to the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/result/result.hpp"

namespace caps {

// Capability sets as bit masks, bit N for capability N.
struct Sets {
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
  std::uint64_t inheritable = 0;
  bool operator==(const Sets&) const = default;
};

// CAP_NET_ADMIN (12) and CAP_NET_RAW (13).
inline constexpr std::uint64_t kCapture = (1ull << 12) | (1ull << 13);

// A thread of the process as /proc shows it.
struct ThreadSets {
  pid_t tid = 0;
  Sets sets;
  std::uint64_t ambient = 0;
  bool operator==(const ThreadSets&) const = default;
};

// What this module calls into; tests substitute their own.
class Capabilities {
 public:
  virtual ~Capabilities() = default;
  // The calling thread's sets (capget).
  virtual result::Result<Sets> Get() = 0;
  // Replaces the calling thread's sets (capset).
  virtual result::Error Set(const Sets& sets) = 0;
  // Empties the calling thread's ambient set.
  virtual result::Error ClearAmbient() = 0;
  // Every thread of the process with its four sets (/proc/self/task).
  virtual result::Result<std::vector<ThreadSets>> Threads() = 0;
  virtual void Sleep(std::chrono::milliseconds d) = 0;
};

// The kernel's; never destroyed.
Capabilities& RealCapabilities();

// Load-time step, the first: empties the calling thread's effective,
// inheritable and ambient sets, keeping the permitted set, and has every
// thread started from now on (core/task) drop all of its sets. Never prints;
// a failure is kept for LoadError.
void Load(Capabilities& caps);
// The load step: Load(RealCapabilities()).
void Load();

// Why Load failed; no error when it did not.
result::Error LoadError();

// Called by every thread core/task starts, before its body: once Load ran,
// the thread drops all of its sets (a failure shows in DropForGood's check).
void OnThreadStart();

// Raises `wanted`, as far as the permitted set has them, in the calling
// thread's effective set while it lives, and puts back the sets it found
// when it ends. Raising nothing is not an error: the step that needs the
// capabilities reports its own.
class Raised {
 public:
  Raised(std::uint64_t wanted, Capabilities& caps);
  ~Raised();
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;

 private:
  Capabilities& caps_;
  bool raised_ = false;
  Sets before_;
};

// How long DropForGood waits for threads that are still starting.
inline constexpr std::chrono::milliseconds kDropWait{5000};

// Empties the calling thread's four sets, then checks /proc until no thread
// of the process holds any capability, for up to kDropWait (a thread still
// starting drops its own as it starts). Errors: "capset: REASON",
// "prctl(PR_CAP_AMBIENT_CLEAR_ALL): REASON", the /proc error, or "thread N
// still holds capabilities (CapPrm X, CapEff X, CapInh X, CapAmb X)".
result::Error DropForGood(Capabilities& caps);

}  // namespace caps
