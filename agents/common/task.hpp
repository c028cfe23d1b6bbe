// Background tasks of the common module: detached threads with a chosen
// stack size.
#pragma once

#include <cstddef>
#include <functional>

namespace common {

// A small stack is much cheaper to set up than the default 8 MiB, which
// matters at load. The resolver's calls into the system resolver get more.
inline constexpr std::size_t kSleeperStack = 256 * 1024;
inline constexpr std::size_t kResolverStack = 1024 * 1024;

// Runs `body` on a new detached thread with a stack of `stack` bytes; false
// when no thread could be made.
bool startDetached(std::function<void()> body, std::size_t stack);

}  // namespace common
