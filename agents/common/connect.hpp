// Host texts of connection targets: the host:port pattern and the sets of
// texts that denote the local host or any address.
#pragma once

#include <string>
#include <unordered_set>

#include "core/pattern/pattern.hpp"

namespace common {

using HostSet = std::unordered_set<std::string>;

// "(.*):(\d+)", unanchored: group 1 is the text before the last colon that
// is followed by digits, group 2 those digits. Never destroyed.
const pattern::Pattern& hostPortPattern();

// The ten texts that denote the local host or any address ("localhost",
// "127.0.0.1", "0.0.0.0", "%", "'%'", "[::]", "::1", "[::1]", "::", "0").
const HostSet& localOrAnyHosts();

// "localhost", "127.0.0.1" and "::1".
const HostSet& loopbackHosts();

}  // namespace common
