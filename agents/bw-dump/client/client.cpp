/*
 * Decides whether the process may go on, from its user ids and the permission bits of its own
 * executable. Load stores the executable's path, or the error of reading it, in one process-wide
 * object, and has to run before checkSelf is used with the real system. checkSelf looks at the ids
 * first, then at that stored error, and only then has CheckExePermissions compare the file's mode
 * as text with a reference.
 */
#include "agents/bw-dump/client/client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/nodestructor/nodestructor.hpp"
#include "core/quote/quote.hpp"
#include "core/sysio/sysio.hpp"

namespace client {
namespace {

constexpr const char* kStrict = "r-x------";
constexpr const char* kLoose = "rwxr-xr--";

class KernelSelfCheckSystem final : public SelfCheckSystem {
 public:
  int getresuid(uid_t* real, uid_t* effective, uid_t* saved) override {
    return ::getresuid(real, effective, saved);
  }
  const std::string& exePath() override { return exe_path; }
  const result::Error& exePathError() override { return exe_err; }
  int stat(const std::string& path, struct stat* st) override { return ::stat(path.c_str(), st); }

  std::string exe_path;
  result::Error exe_err;
};

KernelSelfCheckSystem& real() {
  static nodestructor::NoDestructor<KernelSelfCheckSystem> s;
  return *s;
}

// "-" for the file type, then rwx for owner, group and others.
std::string PermissionText(mode_t mode) {
  std::string s = "-";
  const char rwx[] = "rwx";
  // Walks bits 8 down to 0, with (8 - i) % 3 choosing r, w or x. For 0500 only bits 8 and 6 are
  // set, giving "-r-x------". Higher bits such as setuid or sticky are not looked at, so 04500
  // gives the same text.
  for (int i = 8; i >= 0; --i) s += (mode & (1u << i)) ? rwx[(8 - i) % 3] : '-';
  return s;
}

}  // namespace

SelfCheckSystem& RealSelfCheckSystem() { return real(); }

void Load() {
  KernelSelfCheckSystem& s = real();
  // Clears the result of an earlier call, so that path and error never come from different reads.
  s.exe_path.clear();
  s.exe_err = {};
  // On the stack: a 4 KiB heap block this early can make the heap grow,
  // which costs a system call at load.
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) {
    s.exe_err = sysio::SysError("readlink", "/proc/self/exe", errno);
    return;
  }
  // readlink writes no terminating null, so the length has to come from its return value.
  s.exe_path.assign(buf, static_cast<std::size_t>(n));
}

const std::string& ExePath() { return real().exe_path; }
const result::Error& ExePathError() { return real().exe_err; }

result::Error checkSelf(SelfCheckSystem& sys) {
  uid_t real = 0, effective = 0, saved = 0;
  if (sys.getresuid(&real, &effective, &saved) != 0) {
    return result::Error::New("getresuid failed: " + sysio::Reason(errno));
  }
  if (real == 0 || effective == 0 || saved == 0)
    return result::Error::New("bw-dump must not run as root");
  if (sys.exePathError()) return sys.exePathError().Wrap("Could not find executable name: ");
  return CheckExePermissions(sys.exePath(), true, sys);
}

result::Error CheckExePermissions(const std::string& path, bool strict, SelfCheckSystem& sys) {
  struct stat st {};
  if (sys.stat(path, &st) != 0) {
    return sysio::SysError("stat", path, errno)
        .Wrap(fmt::format("Could not stat() file {}: ", quote::Quote(path)));
  }
  const std::string reference = strict ? kStrict : kLoose;
  const std::string text = PermissionText(st.st_mode);
  if (text.size() < 9) {
    return result::Error::New(fmt::format("File permissions for {} are {} and length >={} expected",
                                          quote::Quote(path), quote::Quote(text), 9));
  }
  // Drops the leading type character: "-r-x------" becomes "r-x------".
  const std::string perms = text.substr(text.size() - 9);
  if (strict) {
    if (perms != reference) {
      return result::Error::New(fmt::format("File permissions for {} are {} and expected {}",
                                            quote::Quote(path), quote::Quote(perms),
                                            quote::Quote(reference)));
    }
    return {};
  }
  // Compares position by position: 0756 gives "rwxr-xrw-", whose w at index 7 meets a "-" in the
  // reference and is refused. Missing permissions pass, so 0400 is accepted.
  for (std::size_t i = 0; i < 9; ++i) {
    if (perms[i] != '-' && reference[i] == '-') {
      return result::Error::New(
          fmt::format("File permissions for {} are {} and that's more permissive than {}",
                      quote::Quote(path), quote::Quote(perms), quote::Quote(reference)));
    }
  }
  return {};
}

}  // namespace client
