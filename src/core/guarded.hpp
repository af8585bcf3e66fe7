#pragma once
// One part of the shared state behind its own reader-writer lock. The lock is held only to copy in,
// copy out or replace; never across co_await.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace brelqadin {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void replace(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  // Runs f on a const reference under the shared lock; f must not suspend.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

  // Runs f on a mutable reference under the exclusive lock; f must not suspend.
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace brelqadin
