#include "core/task/task.hpp"

#include <cerrno>
#include <memory>

#include "core/caps/caps.hpp"

namespace task {
namespace {

// Starts `body` on a new thread, detached or not; 0 or the error number.
int start(pthread_t* thread, std::function<void()> body, std::size_t stack, bool detached) {
  pthread_attr_t attr;
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) return rc;
  ::pthread_attr_setstacksize(&attr, stack);
  ::pthread_attr_setdetachstate(&attr,
                                detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  auto* owned = new std::function<void()>(std::move(body));
  const int rc = ::pthread_create(
      thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        // No task needs a capability: only the thread that opens the
        // capture holds any, and only for the open.
        caps::OnThreadStart();
        (*f)();
        return nullptr;
      },
      owned);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) delete owned;
  return rc;
}

}  // namespace

bool StartDetached(std::function<void()> body, std::size_t stack) {
  return Detach(std::move(body), stack) == 0;
}

int Detach(std::function<void()> body, std::size_t stack) {
  pthread_t t;
  return start(&t, std::move(body), stack, true);
}

int Joinable::Start(std::function<void()> body, std::size_t stack) {
  if (running_) return EBUSY;
  const int rc = start(&thread_, std::move(body), stack, false);
  running_ = rc == 0;
  return rc;
}

void Joinable::Join() {
  if (!running_) return;
  ::pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace task
