/*
 * Strips capabilities in stages, through an interface that is either the kernel or a test's fake.
 * Load cuts the calling thread down to its permitted set and sets a flag that makes OnThreadStart
 * empty the sets of later threads. Raised borrows effective capabilities from the permitted set
 * for a scope, so it has to come before DropForGood, which empties that set too and then polls the
 * thread list until nobody holds anything. Apart from that list, the calls act on the calling
 * thread alone, which is why each thread must do its own dropping.
 */
#include "core/caps/caps.hpp"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include "core/nodestructor/nodestructor.hpp"
#include "core/sysio/sysio.hpp"

namespace caps {
namespace {

// The pause between two looks at the thread list, which makes at most 5000 / 10 = 500 pauses in
// DropForGood.
constexpr std::chrono::milliseconds kPoll{10};

// Threads of the process that are not ours and that we cannot reach: under
// ThreadSanitizer, its runtime's own helper thread, started by the first
// thread start with the permitted set of the starting thread.
#if defined(__SANITIZE_THREAD__)
constexpr int kForeignThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kForeignThreads = 1;
#else
constexpr int kForeignThreads = 0;
#endif
#else
constexpr int kForeignThreads = 0;
#endif

// Set by Load and never cleared. The release store there pairs with the acquire load in
// OnThreadStart.
std::atomic<bool> dropAtThreadStart{false};

// Built on first use, so Load can store a result even while static objects are still being
// constructed.
result::Error& loadError() {
  static nodestructor::NoDestructor<result::Error> err;
  return *err;
}

// The hexadecimal mask after "\nNAME:\t" in a status file; 0 when the line
// is missing and `required` is false (CapAmb before Linux 4.3).
result::Result<std::uint64_t> statusMask(std::string_view status, std::string_view name,
                                         bool required, std::string_view path) {
  // The leading newline ties the match to the start of a line, so the name cannot match in the
  // middle of another one.
  const std::string key = fmt::format("\n{}:\t", name);
  const auto at = status.find(key);
  if (at == std::string_view::npos) {
    if (!required) return {0, {}};
    return {0, result::Error::New(fmt::format("{}: no {} line", path, name))};
  }
  const char* first = status.data() + at + key.size();
  const char* last = status.data() + status.size();
  std::uint64_t mask = 0;
  const auto [end, ec] = std::from_chars(first, last, mask, 16);
  // Rejects a mask that overflows 64 bits, has no digits, or is followed by anything but a line
  // end, so a garbled line is never taken for an empty set.
  if (ec != std::errc() || end == first || (end != last && *end != '\n')) {
    return {0, result::Error::New(fmt::format("{}: unreadable {} line", path, name))};
  }
  return {mask, {}};
}

class KernelCapabilities final : public Capabilities {
 public:
  result::Result<Sets> Get() override {
    // Pid 0 means the calling thread. Version 3 of the interface splits each 64-bit set over two
    // 32-bit entries, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return {{}, sysio::SysError("capget", errno)};
    // Entry 0 holds capabilities 0 to 31 and entry 1 holds 32 to 63. The high half is widened
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    const auto join = [](std::uint32_t low, std::uint32_t high) {
      return std::uint64_t{low} | std::uint64_t{high} << 32;
    };
    return {{join(data[0].permitted, data[1].permitted), join(data[0].effective, data[1].effective),
             join(data[0].inheritable, data[1].inheritable)},
            {}};
  }

  result::Error Set(const Sets& sets) override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int i = 0; i < 2; ++i) {
      const int shift = 32 * i;
      // The cast keeps the low 32 bits after the shift: a permitted set of 0x3000 puts 0x3000 in
      // entry 0 and 0 in entry 1.
      data[i].permitted = static_cast<std::uint32_t>(sets.permitted >> shift);
      data[i].effective = static_cast<std::uint32_t>(sets.effective >> shift);
      data[i].inheritable = static_cast<std::uint32_t>(sets.inheritable >> shift);
    }
    if (::syscall(SYS_capset, &header, data) != 0) return sysio::SysError("capset", errno);
    return {};
  }

  result::Error ClearAmbient() override {
    // Kernels before 4.3 have no ambient set, and so nothing to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
      return sysio::SysError("prctl(PR_CAP_AMBIENT_CLEAR_ALL)", errno);
    return {};
  }

  result::Result<std::vector<ThreadSets>> Threads() override {
    static constexpr const char* kTasks = "/proc/self/task";
    DIR* dir = ::opendir(kTasks);
    if (dir == nullptr) return {{}, sysio::SysError("open", kTasks, errno)};
    std::vector<ThreadSets> threads;
    result::Error err;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      pid_t tid = 0;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
      // Skips "." and "..", which are not thread numbers.
      if (ec != std::errc() || end != name.data() + name.size()) continue;
      const std::string path = fmt::format("{}/{}/status", kTasks, name);
      const sysio::FileData file = sysio::ReadFile(path, 64 * 1024);
      if (file.err) {
        // A thread that ended since the listing has nothing left to hold.
        if (::access(fmt::format("{}/{}", kTasks, name).c_str(), F_OK) != 0) continue;
        // The thread still exists but cannot be read, so the whole listing fails: leaving it out
        // could hide a holder.
        err = file.err;
        break;
      }
      ThreadSets t{tid, {}, 0};
      auto prm = statusMask(file.data, "CapPrm", true, path);
      auto eff = statusMask(file.data, "CapEff", true, path);
      auto inh = statusMask(file.data, "CapInh", true, path);
      auto amb = statusMask(file.data, "CapAmb", false, path);
      for (const auto* r : {&prm, &eff, &inh, &amb}) {
        if (r->err && !err) err = r->err;
      }
      // Leaves the loop instead of returning, so that the directory is closed.
      if (err) break;
      t.sets = {prm.value, eff.value, inh.value};
      t.ambient = amb.value;
      threads.push_back(t);
    }
    ::closedir(dir);
    if (err) return {{}, err};
    return {threads, {}};
  }

  void Sleep(std::chrono::milliseconds d) override {
    timespec ts{static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000};
    // When a signal interrupts it, nanosleep stores the remaining time in `ts`, so the next round
    // sleeps only the rest.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

bool holdsAny(const ThreadSets& t) {
  return t.sets.permitted != 0 || t.sets.effective != 0 || t.sets.inheritable != 0 ||
         t.ambient != 0;
}

// The first thread that still holds a capability, leaving out up to
// kForeignThreads that hold only permitted ones; null when none does.
const ThreadSets* firstHolder(const std::vector<ThreadSets>& threads) {
  int foreign = 0;
  for (const ThreadSets& t : threads) {
    if (!holdsAny(t)) continue;
    const bool permittedOnly = t.sets.effective == 0 && t.sets.inheritable == 0 && t.ambient == 0;
    // With kForeignThreads at 0 nothing is passed over. At 1, the first permitted-only thread is
    // skipped and a second one is reported.
    if (permittedOnly && foreign < kForeignThreads) {
      ++foreign;
      continue;
    }
    return &t;
  }
  return nullptr;
}

}  // namespace

Capabilities& RealCapabilities() {
  static nodestructor::NoDestructor<KernelCapabilities> caps;
  return *caps;
}

void Load(Capabilities& caps) {
  // Comes first, so later threads drop their sets even if a step below fails.
  dropAtThreadStart.store(true, std::memory_order_release);
  result::Error err = caps.ClearAmbient();
  if (!err) {
    auto [sets, getErr] = caps.Get();
    err = getErr ? getErr : caps.Set({sets.permitted, 0, 0});
  }
  // Stored on success too, which clears the error of an earlier Load.
  loadError() = err;
}

void Load() { Load(RealCapabilities()); }

result::Error LoadError() { return loadError(); }

void OnThreadStart() {
  if (!dropAtThreadStart.load(std::memory_order_acquire)) return;
  Capabilities& caps = RealCapabilities();
  caps.Set({});
  caps.ClearAmbient();
}

Raised::Raised(std::uint64_t wanted, Capabilities& caps) : caps_(caps) {
  auto [sets, err] = caps_.Get();
  if (err) return;
  // Wanting 0x3000 with 0x2000 permitted adds just 0x2000, because the kernel refuses an effective
  // capability that is not permitted.
  const std::uint64_t add = wanted & sets.permitted;
  // Also true when `add` is 0. `raised_` then stays false and the destructor changes nothing.
  if ((sets.effective & add) == add) return;
  before_ = sets;
  Sets raised = sets;
  raised.effective |= add;
  raised_ = !caps_.Set(raised);
}

Raised::~Raised() {
  // Puts back the whole saved state of the calling thread, so the object must end on the thread
  // that made it.
  if (raised_) caps_.Set(before_);
}

result::Error DropForGood(Capabilities& caps) {
  // The kernel lets no thread add to its permitted set through capset, so this cannot be undone.
  if (auto err = caps.Set({})) return err;
  if (auto err = caps.ClearAmbient()) return err;
  // `waited` adds up the pauses, not clock time, so reading /proc comes on top of the limit.
  for (std::chrono::milliseconds waited{0};; waited += kPoll) {
    auto [threads, err] = caps.Threads();
    if (err) return err;
    const ThreadSets* holder = firstHolder(threads);
    if (holder == nullptr) return {};
    // Tested after the look at the threads, so the last pause is still followed by a look.
    if (waited >= kDropWait) {
      return result::Error::New(fmt::format(
          "thread {} still holds capabilities (CapPrm {:016x}, CapEff {:016x}, CapInh {:016x}, "
          "CapAmb {:016x})",
          holder->tid, holder->sets.permitted, holder->sets.effective, holder->sets.inheritable,
          holder->ambient));
    }
    caps.Sleep(kPoll);
  }
}

}  // namespace caps
