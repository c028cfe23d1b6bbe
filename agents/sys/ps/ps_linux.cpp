/*
 * Probes once what the running system offers and records the results in a State: local host names,
 * the first process's network namespace, and whether I/O counters and raw directory counting work.
 * Load runs the probes through a ProcSystem, so the system calls behind them can be replaced.
 * Descriptor counts are taken from a process's fdinfo directory, and the recorded flag picks
 * between raw getdents64 records and readdir. Both ways give 0 on failure, so a caller can't tell
 * that from an empty directory.
 */
#include "agents/sys/ps/ps_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "agents/sys/os.hpp"
#include "agents/sys/ps/ps_iostats.hpp"
#include "core/fd/fd.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/sysio/sysio.hpp"
#include "core/version/version.hpp"

namespace ps {
namespace {

// No directory record is shorter: 19 bytes of fixed fields, one name
// character and its terminating zero.
constexpr long kMinRecord = 21;
// In a getdents64 record an 8-byte inode and an 8-byte offset come before the 2-byte record
// length.
constexpr std::size_t kRecLenOffset = 16;

class LinuxProcSystem final : public ProcSystem {
 public:
  result::Result<std::string> Hostname() override {
    // One byte more than gethostname is told about, so the zeroed last byte ends the text even if
    // the name is cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
      return {{}, sysio::SysError("gethostname", errno)};
    }
    return {name, {}};
  }
  result::Result<std::string> OsRelease() override { return sys::GetOsRelease(); }
  ns_inode NetNamespaceInode(ns_pid pid) override { return getNetNamespaceInode(pid); }
  std::int64_t Getpid() override { return ::getpid(); }
  std::string ProcRoot() override { return "/proc"; }
  long Getdents(int fd, void* buf, std::size_t len) override {
    return ::syscall(SYS_getdents64, fd, buf, len);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::uint32_t listCount(sysio::UniqueFd fd) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return 0;
  // fdopendir takes the descriptor over only on success. Releasing it here prevents a second
  // close, while on failure fd still closes it.
  fd.release();  // now owned by the DIR
  std::uint32_t count = 0;
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) return errno == 0 ? count : 0;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ++count;
  }
}

std::string fdinfoDir(const std::string& root, std::int64_t pid) {
  return root + "/" + std::to_string(pid) + "/fdinfo/";
}

}  // namespace

ProcSystem& RealProcSystem() {
  static nodestructor::NoDestructor<LinuxProcSystem> sys;
  return *sys;
}

State& state() {
  static nodestructor::NoDestructor<State> s;
  return *s;
}

// Walks the variable-length records of each filled buffer until the kernel reports the end with 0.
// Calls must not overlap, since they share the buffer.
unsigned getDentCount(int fd, ProcSystem& sys) {
  // The one buffer of the process; static so counting never allocates.
  alignas(8) static unsigned char buf[kDentBufferSize];
  unsigned count = 0;
  while (true) {
    const long n = sys.Getdents(fd, buf, sizeof buf);
    // The "." and ".." records are taken off: five records mean three descriptors. Below two the
    // unsigned subtraction would wrap.
    if (n == 0) return count < 2 ? 0 : count - 2;
    // Also catches the -1 of a failed call.
    if (n < kMinRecord || n > static_cast<long>(sizeof buf)) return 0;
    long pos = 0;
    while (true) {
      std::uint16_t reclen;
      // Copied out bytewise, so the read depends on neither alignment nor the buffer's type.
      std::memcpy(&reclen, buf + pos + kRecLenOffset, sizeof reclen);
      // A length of 0 would leave pos where it is and loop forever.
      if (reclen < kMinRecord) return 0;
      pos += reclen;
      ++count;
      if (pos >= n) break;
      // The rest must hold a whole minimal record, or the next length would be read from beyond
      // the bytes just filled.
      if (n - pos < kMinRecord) return 0;
    }
  }
}

std::uint32_t countDescriptors(const std::string& dir, bool useDentCount, ProcSystem& sys) {
  // Opened without O_NONBLOCK, so the descriptor is already in blocking mode.
  sysio::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  if (useDentCount) return getDentCount(fd.get(), sys);
  return listCount(std::move(fd));
}

std::uint32_t getFileDescriptorCount(std::uint32_t pid, const State& s, ProcSystem& sys) {
  return countDescriptors(fdinfoDir(sys.ProcRoot(), pid), s.dentCountAvailable, sys);
}

void EnableNamespaces(State& s, ProcSystem& sys) {
  // A nonzero inode marks the work as done, so repeated calls are cheap.
  if (s.initNetNamespaceInode != 0) return;
  const auto release = sys.OsRelease();
  if (release.err) return;
  const auto running = version::NewGeneric(release.value);
  if (running.err) return;
  // Release 3.0.0 itself passes; an older or unreadable one leaves the inode at 0.
  if (version::Compare(running.value, version::Version("3.0.0")) < 0) return;
  // May record 0, in which case a later call tries again.
  s.initNetNamespaceInode = sys.NetNamespaceInode(1);
}

namespace {

// The fixed names are assigned before the host's own is added, as the assignment replaces the
// whole set. A failed probe leaves its value unset and doesn't stop the others.
void load(State& s, ProcSystem& sys) {
  s.localHostNames = newLocalHostNames();
  s.socketLinkPattern = compileSocketLinkPattern();

  if (const auto host = sys.Hostname(); !host.err) addLocalHostName(s.localHostNames, host.value);
  EnableNamespaces(s, sys);

  const std::int64_t pid = sys.Getpid();
  BufferedReader reader;
  const std::string root = sys.ProcRoot();
  if (!readIOStatsFile(root + "/" + std::to_string(pid) + "/io", reader).err)
    s.ioStatsAvailable = true;

  // Set first so this one count goes through getDentCount; a zero result
  // leaves later counts on the listing way.
  s.dentCountAvailable = true;
  // The process counts its own descriptors, and the directory being read is one of them, so a
  // working count is at least 1 and zero can only mean failure.
  const std::uint32_t fds =
      countDescriptors(fdinfoDir(root, static_cast<std::uint32_t>(pid)), s.dentCountAvailable, sys);
  s.dentCountAvailable = fds != 0;
}

}  // namespace

// The flag lives in the State, so each State is loaded once, whichever system a later call passes.
// Callers arriving during the load wait for it to finish.
void Load(State& s, ProcSystem& sys) {
  std::call_once(s.loaded, [&] { load(s, sys); });
}

void Load() { Load(state(), RealProcSystem()); }

}  // namespace ps
