// The process probes run at load: local host names, the initial network
// namespace, and whether the I/O counters and descriptor count are readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "agents/sys/ps/bindings_linux.hpp"
#include "core/pattern/pattern.hpp"
#include "core/result/result.hpp"

namespace ps {

// The module's state, set by the load sequence and kept for the process.
struct State {
  HostNames localHostNames;
  pattern::Pattern socketLinkPattern;
  ns_inode initNetNamespaceInode = 0;
  bool ioStatsAvailable = false;
  bool dentCountAvailable = false;
  // Set by the first Load of this state.
  std::once_flag loaded;
};

// What the probes ask of the system; abstract so tests can make each call
// fail or point the probes at a prepared directory tree.
class ProcSystem {
 public:
  virtual ~ProcSystem() = default;
  virtual result::Result<std::string> Hostname() = 0;
  // The kernel release (sys::GetOsRelease).
  virtual result::Result<std::string> OsRelease() = 0;
  virtual ns_inode NetNamespaceInode(ns_pid pid) = 0;
  virtual std::int64_t Getpid() = 0;
  // The directory holding "<pid>/io" and "<pid>/fdinfo/": "/proc".
  virtual std::string ProcRoot() = 0;
  // The getdents64 call: fills `buf` with the next records of directory
  // `fd`; the byte count, 0 at the end, -1 on failure.
  virtual long Getdents(int fd, void* buf, std::size_t len) = 0;
};

// The real system. Never destroyed.
ProcSystem& RealProcSystem();

// The process-wide state. Never destroyed.
State& state();

// Runs the four load steps on `s` with `sys` once; later calls on the same
// state do nothing. Silent whatever it finds.
void Load(State& s, ProcSystem& sys);
// The load step: Load(state(), RealProcSystem()).
void Load();

// Records the inode of process 1's network namespace if none is recorded
// yet and the kernel release is at least 3.0.0.
void EnableNamespaces(State& s, ProcSystem& sys);

// The number of open descriptors of process `pid`, or 0 when they cannot be
// counted; through getDentCount while `s.dentCountAvailable` is set.
std::uint32_t getFileDescriptorCount(std::uint32_t pid, const State& s, ProcSystem& sys);

// Counts the names in directory `dir` ("." and ".." left out): through
// getDentCount when `useDentCount`, else by listing it. 0 on any failure.
std::uint32_t countDescriptors(const std::string& dir, bool useDentCount, ProcSystem& sys);

// The size of getDentCount's one static buffer, and so of a batch.
inline constexpr std::size_t kDentBufferSize = 262144;

// The number of entries of the open directory `fd` less two (for "." and
// ".."), or 0 on any failure. Walks the records of `sys.Getdents` in batches
// in one static buffer without allocating; not re-entrant, callers
// serialise.
unsigned getDentCount(int fd, ProcSystem& sys);

}  // namespace ps
