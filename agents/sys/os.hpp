// The small system module: the kernel release reader and a fixed error.
#pragma once

#include <string>

#include "core/result/result.hpp"

namespace sys {

// The running kernel's release: "/proc/sys/kernel/osrelease" up to, not
// including, its first newline. On a failed read the release is empty.
result::Result<std::string> GetOsRelease();

// GetOsRelease on any file: its content up to the first "\n", or all of it.
// Errors name the call and the path: "open <path>: <reason>".
result::Result<std::string> readOsRelease(const std::string& path);

// The error "getOsUUID unsupported".
const result::Error& errOsUUIDUnsupported();

// Creates the module's fixed values.
void Load();

}  // namespace sys
