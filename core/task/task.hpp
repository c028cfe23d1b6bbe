// Background tasks: detached threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>

namespace task {

// Runs `body` on a new detached thread with a stack of `stack` bytes (a
// small stack is much cheaper to set up than the default 8 MiB); false
// when no thread could be made, in which case `body` is dropped unrun.
// Whatever `body` uses must outlive it: detached threads may still run
// while the process exits.
bool StartDetached(std::function<void()> body, std::size_t stack);

}  // namespace task
