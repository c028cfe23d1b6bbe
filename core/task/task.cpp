#include "core/task/task.hpp"

#include <pthread.h>

#include <memory>

namespace task {

bool StartDetached(std::function<void()> body, std::size_t stack) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, stack);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t t;
  const int rc = ::pthread_create(
      &t, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      owned);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) delete owned;
  return rc == 0;
}

}  // namespace task
