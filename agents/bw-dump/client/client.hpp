// The self-check that runs before bw-dump touches the network: it refuses to
// run as root and requires its own file to carry exactly r-x------.
#pragma once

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

// Refuses effective user id 0, then checks the executable's permissions in
// strict mode. Returns the first failure.
result::Error checkSelf();

// Compares the permission bits of `path` (links followed) with r-x------
// (strict: equal) or rwxr-xr-- (loose: nothing beyond it).
result::Error CheckExePermissions(const std::string& path, bool strict);

// Tests only: replace the effective-user-id probe and the path read at load.
void SetGeteuidForTest(std::function<unsigned()> geteuid);
void SetExePathForTest(std::string path, result::Error err);

}  // namespace client
