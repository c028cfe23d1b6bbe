// Background tasks: threads with a chosen stack size, started without
// exceptions: a start that fails is a value the caller looks at.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace task {

// Stack sizes for tasks. A small stack is much cheaper to set up than the
// default 8 MiB, which matters at load.
// For tasks that only flip a flag or ask a loop to stop.
inline constexpr std::size_t kSmallStack = 64 * 1024;
// The default: tasks that log, sleep or wait, and call nothing deep.
inline constexpr std::size_t kStack = 256 * 1024;
// For tasks that call the system resolver: glibc's name services keep whole
// DNS messages on the stack.
inline constexpr std::size_t kLookupStack = 1024 * 1024;

// Runs `body` on a new detached thread with a stack of `stack` bytes (a
// small stack is much cheaper to set up than the default 8 MiB); false
// when no thread could be made, in which case `body` is dropped unrun.
// Whatever `body` uses must outlive it: detached threads may still run
// while the process exits.
bool StartDetached(std::function<void()> body, std::size_t stack);

// As StartDetached, but tells why a start failed: 0 when the thread runs,
// otherwise the error number (EAGAIN when the process or its user may make
// no more threads), and `body` is dropped unrun.
int Detach(std::function<void()> body, std::size_t stack);

// A thread that its owner waits for. Destroying one whose body may still run
// waits for it first.
class Joinable {
 public:
  Joinable() = default;
  ~Joinable() { Join(); }
  Joinable(const Joinable&) = delete;
  Joinable& operator=(const Joinable&) = delete;

  // Runs `body` on a new thread with a stack of `stack` bytes. Returns 0, or
  // the error number of the failed start; then `body` is dropped unrun.
  // Only for a Joinable that holds no thread (never started, or joined).
  int Start(std::function<void()> body, std::size_t stack);
  // Waits until the body has returned; does nothing when no thread runs.
  void Join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace task
