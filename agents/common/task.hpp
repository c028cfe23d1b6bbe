// Stack sizes of the common module's background tasks.
#pragma once

#include <cstddef>

#include "core/task/task.hpp"

namespace common {

// A small stack is much cheaper to set up than the default 8 MiB, which
// matters at load. The resolver's calls into the system resolver get more.
inline constexpr std::size_t kSleeperStack = 256 * 1024;
inline constexpr std::size_t kResolverStack = 1024 * 1024;

}  // namespace common
