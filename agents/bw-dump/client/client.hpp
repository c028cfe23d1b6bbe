// Not a network client, whatever the folder's name: the program's self-check.
// The self-check that runs before bw-dump touches the network: it refuses to
// run as root and requires its own file to carry exactly r-x------.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "core/result/result.hpp"

namespace client {

// What the self-check asks of the system; abstract so tests can give any
// user ids, executable path and file.
class SelfCheckSystem {
 public:
  virtual ~SelfCheckSystem() = default;
  // Shaped like getresuid: fills the real, effective and saved ids, returns
  // 0 or -1 with errno set.
  virtual int getresuid(uid_t* real, uid_t* effective, uid_t* saved) = 0;
  // The executable's path read at load, and the error of that read (none
  // on success).
  virtual const std::string& exePath() = 0;
  virtual const result::Error& exePathError() = 0;
  // Shaped like stat(2): 0, or -1 with errno set.
  virtual int stat(const std::string& path, struct stat* st) = 0;
};

// The real system: getresuid(2), the path Load read, stat(2). Never
// destroyed.
SelfCheckSystem& RealSelfCheckSystem();

// Reads the executable's path from /proc/self/exe into the real system.
// Runs once, at load; the path and the error of that read are kept for the
// life of the process.
void Load();

// The path read at load, and the error of that read (none on success).
const std::string& ExePath();
const result::Error& ExePathError();

// Refuses root: a real, effective or saved user id of 0 (a process whose real
// or saved id is 0 can become root again). Then checks the executable's
// permissions in strict mode. Returns the first failure.
result::Error checkSelf(SelfCheckSystem& sys);

// Compares the permission bits of `path` (links followed) with r-x------
// (strict: equal) or rwxr-xr-- (loose: nothing beyond it).
result::Error CheckExePermissions(const std::string& path, bool strict, SelfCheckSystem& sys);

}  // namespace client
