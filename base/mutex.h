// Mutex with clang thread-safety annotations, so -Wthread-safety can check
// GUARDED_BY members. MutexLock is its scoped holder, CondVar waits on it.
//
// Where two mutexes nest, the outer one names the inner ACQUIRED_BEFORE (or
// the inner names the outer ACQUIRED_AFTER), once, beside the declarations;
// the clang build turns a nesting against that order into an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define HV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) HV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) HV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) HV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) HV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) HV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) HV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define RETURN_CAPABILITY(x) HV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS HV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace hv {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  friend class CondVar;
  Mutex& mu_;
};

// Gives a held mutex up for one scope and takes it back when the scope ends,
// for a call that must not run under it (a callback, a blocking call).
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mu) RELEASE(mu) : mu_(mu) { mu_.unlock(); }
  // On a scoped holder's destructor RELEASE means "undo the constructor".
  ~MutexUnlock() RELEASE() { mu_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable over a MutexLock. A wait gives the mutex up and takes
// it back before it returns, so to the caller (and to the analysis) the lock
// is held throughout. A predicate runs with the lock held: write it as
// `[&]() REQUIRES(mu_) { ... }` so the analysis checks its body.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(MutexLock& lock) {
    Native native(lock);
    cv_.wait(native.lock);
  }
  // Returns false when the time ran out (the wake may still have been spurious).
  template <class Rep, class Period>
  bool wait_for(MutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
    Native native(lock);
    return cv_.wait_for(native.lock, timeout) == std::cv_status::no_timeout;
  }
  template <class C, class D>
  bool wait_until(MutexLock& lock, std::chrono::time_point<C, D> deadline) {
    Native native(lock);
    return cv_.wait_until(native.lock, deadline) == std::cv_status::no_timeout;
  }

  // The predicate's own REQUIRES states the lock it reads under; the
  // analysis cannot see through `lock` that this call holds it.
  template <class Pred>
  void wait(MutexLock& lock, Pred pred) NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) wait(lock);
  }
  // Returns the predicate's last value: false when the time ran out first.
  template <class Rep, class Period, class Pred>
  bool wait_for(MutexLock& lock, std::chrono::duration<Rep, Period> timeout, Pred pred) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(pred));
  }
  template <class C, class D, class Pred>
  bool wait_until(MutexLock& lock, std::chrono::time_point<C, D> deadline, Pred pred) NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) {
      if (!wait_until(lock, deadline)) return pred();
    }
    return true;
  }

 private:
  // Lends the held std::mutex to std::condition_variable for one wait and
  // leaves it held, and owned by the MutexLock, afterwards.
  struct Native {
    explicit Native(MutexLock& held) : lock(held.mu_.mu_, std::adopt_lock) {}
    ~Native() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };
  std::condition_variable cv_;
};

}  // namespace hv
