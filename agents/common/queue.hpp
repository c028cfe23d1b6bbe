// A bounded blocking queue between tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace common {

template <typename T>
class BoundedQueue {
 public:
  // A queue with room for `capacity` (at least 1) items.
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `item`, blocking while the queue is full. False (item dropped)
  // once the queue is closed.
  bool Put(T item) {
    std::unique_lock<std::mutex> l(mu_);
    notFull_.wait(l, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // The oldest item, blocking while the queue is empty; nothing once the
  // queue is closed and drained.
  std::optional<T> Take() {
    std::unique_lock<std::mutex> l(mu_);
    notEmpty_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

  // Wakes every waiter; later puts fail and takes end after the last item.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  std::size_t Size() const {
    std::lock_guard<std::mutex> l(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  const std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace common
