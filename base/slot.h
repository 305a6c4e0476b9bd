// Slot<T>: one member of the shared state behind a lock of its own, held only
// while the value is read, copied, taken or replaced. A replaced or taken
// value is destroyed after the lock is released, so a destructor that stops
// a thread never runs under it. [any]
#pragma once

#include <utility>

#include "base/mutex.h"

namespace hv {

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // A copy of the value.
  T get() const {
    MutexLock lock(mu_);
    return value_;
  }
  // Replaces the value; the old one is destroyed outside the lock.
  void set(T value) { (void)exchange(std::move(value)); }
  // Replaces the value and returns the old one.
  T exchange(T value) {
    MutexLock lock(mu_);
    T old = std::move(value_);
    value_ = std::move(value);
    return old;
  }
  // Takes the value out, leaving a default one.
  T take() { return exchange(T{}); }
  // Runs `f` on the value with the lock held (for changes in place, and the
  // one place where two slots are held together).
  template <class F>
  decltype(auto) with(F&& f) {
    MutexLock lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    MutexLock lock(mu_);
    return std::forward<F>(f)(value_);
  }
  // Runs `f` only when the lock is free at once; false when it was busy.
  template <class F>
  bool try_with(F&& f) {
    if (!mu_.try_lock()) return false;
    std::forward<F>(f)(value_);
    mu_.unlock();
    return true;
  }

 private:
  mutable Mutex mu_;
  T value_ GUARDED_BY(mu_) = T();
};

}  // namespace hv
