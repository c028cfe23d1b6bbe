// The self-check that runs before bw-dump touches the network: it refuses to
// run as root and requires its own file to carry exactly r-x------.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "core/result/result.hpp"

namespace client {

// Reads the executable's path from /proc/self/exe. Runs once, at load; the
// path and the error of that read are kept for the life of the process.
void Load();

// The path read at load, and the error of that read (none on success).
const std::string& ExePath();
const result::Error& ExePathError();

// Refuses root: a real, effective or saved user id of 0 (a process whose real
// or saved id is 0 can become root again). Then checks the executable's
// permissions in strict mode. Returns the first failure.
result::Error checkSelf();

// Compares the permission bits of `path` (links followed) with r-x------
// (strict: equal) or rwxr-xr-- (loose: nothing beyond it).
result::Error CheckExePermissions(const std::string& path, bool strict);

// Tests only: replace the user-id probe (shaped like getresuid: fills the
// real, effective and saved ids, returns 0 or -1) and the path read at load.
using GetresuidFunc = std::function<int(uid_t* real, uid_t* effective, uid_t* saved)>;
void SetGetresuidForTest(GetresuidFunc getresuid);
void SetExePathForTest(std::string path, result::Error err);

}  // namespace client
