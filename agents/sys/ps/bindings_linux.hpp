// Network-namespace probe and the capture hook, and the local host names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/pattern/pattern.hpp"

namespace ps {

using ns_pid = std::uint64_t;
using ns_inode = std::uint64_t;

// Inode number of the network namespace of process `pid` ("/proc/%d/ns/net"),
// or 0 when it can't be examined.
ns_inode getNetNamespaceInode(ns_pid pid);

// Hook run before a capture is created. Captures are always opened in the
// namespace the program started in, so it changes nothing; the returned undo
// action changes nothing either and may run any number of times.
std::function<void()> SetDefaultNetNamespace();

using HostNames = std::unordered_set<std::string>;

// The twelve names that always denote the local host, the empty text
// included, in a set sized for twelve.
HostNames newLocalHostNames();

// Adds the host's own name, without surrounding white space and in lower case.
void addLocalHostName(HostNames& names, std::string_view hostname);

// The link text of a socket descriptor under /proc/<pid>/fd/; group 1 is the
// inode number.
inline constexpr const char* kSocketLinkPattern = R"re(^socket:\[(\d+)\])re";

// kSocketLinkPattern compiled. The pattern is a constant, so a failure is a
// fault of the program and aborts the process.
pattern::Pattern compileSocketLinkPattern();

}  // namespace ps
