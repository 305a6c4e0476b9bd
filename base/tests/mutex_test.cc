#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/mutex.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// A flag another thread raises under the lock, and the waiter's side.
struct Flag {
  Mutex mu;
  CondVar cv;
  bool up GUARDED_BY(mu) = false;
  int waits_seen GUARDED_BY(mu) = 0;

  void raise() {
    {
      MutexLock lock(mu);
      up = true;
    }
    cv.notify_all();
  }
};

// Whether `mu` is free for another thread at this moment.
bool free_elsewhere(Mutex& mu) {
  bool took = false;
  std::thread([&] {
    if (mu.try_lock()) {
      took = true;
      mu.unlock();
    }
  }).join();
  return took;
}

TEST(CondVarTest, WaitGivesTheLockUpAndHoldsItAgainOnReturn) {
  Flag f;
  std::thread raiser;
  {
    MutexLock lock(f.mu);
    // The raiser needs the lock, so the wait can only end once it gave it up.
    raiser = std::thread([&] { f.raise(); });
    f.cv.wait(lock, [&]() REQUIRES(f.mu) {
      ++f.waits_seen;
      return f.up;
    });
    EXPECT_TRUE(f.up);
    EXPECT_GE(f.waits_seen, 1);
    EXPECT_FALSE(free_elsewhere(f.mu));
  }
  raiser.join();
  // Released once by the scope, not left held and not released twice.
  EXPECT_TRUE(free_elsewhere(f.mu));
}

TEST(CondVarTest, TimedWaitsReturnThePredicateWhenTimeRunsOut) {
  const struct {
    const char* name;
    bool up;
    bool deadline_passed;
  } kCases[] = {
      {"already true, deadline ahead", true, false},
      {"already true, deadline passed", true, true},
      {"false, deadline passed", false, true},
      {"false until the timeout", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Flag f;
    MutexLock lock(f.mu);
    f.up = c.up;
    auto pred = [&]() REQUIRES(f.mu) { return f.up; };
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = c.deadline_passed ? -1ms : 20ms;
    EXPECT_EQ(f.cv.wait_for(lock, timeout, pred), c.up);
    EXPECT_EQ(f.cv.wait_until(lock, std::chrono::steady_clock::now() + timeout, pred), c.up);
    // A false predicate never ends the wait before its time.
    if (!c.up && !c.deadline_passed) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * timeout);
    }
    EXPECT_FALSE(free_elsewhere(f.mu));
  }
}

TEST(CondVarTest, TimedWaitEndsEarlyWhenTheFlagIsRaised) {
  Flag f;
  std::thread raiser;
  bool raised = false;
  {
    MutexLock lock(f.mu);
    raiser = std::thread([&] { f.raise(); });
    // Far longer than any load delays the raiser: only the notify ends it.
    raised = f.cv.wait_for(lock, 60s, [&]() REQUIRES(f.mu) { return f.up; });
  }
  raiser.join();
  EXPECT_TRUE(raised);
}

TEST(CondVarTest, UntimedWaitWithoutAPredicateReturnsHoldingTheLock) {
  Flag f;
  MutexLock lock(f.mu);
  std::thread raiser([&] { f.raise(); });
  // One wake may be spurious: the caller's loop decides.
  while (!f.up) f.cv.wait(lock);
  EXPECT_FALSE(free_elsewhere(f.mu));
  raiser.join();
}

TEST(MutexUnlockTest, GivesTheLockUpForItsScopeOnly) {
  Flag f;
  {
    MutexLock lock(f.mu);
    {
      MutexUnlock unlocked(f.mu);
      EXPECT_TRUE(free_elsewhere(f.mu));
    }
    EXPECT_FALSE(free_elsewhere(f.mu));
    f.up = true;
  }
  EXPECT_TRUE(free_elsewhere(f.mu));
}

}  // namespace
}  // namespace hv
