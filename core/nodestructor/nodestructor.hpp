// A value built in place that is never destroyed.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace nodestructor {

// Holds a T constructed from the given arguments and never runs its
// destructor, so a function-local static of this type stays valid until the
// process is gone. Not copyable or movable.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Background threads may still use the value while the process exits,
  // after static destructors have begun; so the value is left alone. Being
  // trivial, this also keeps the static out of the exit-time destructor list.
  ~NoDestructor() = default;

  // The held value.
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace nodestructor
