// Network-namespace probe and the capture hook, and the local host names.
#pragma once

#include <cstdint>
#include <functional>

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

}  // namespace ps
