#include "desktop/session/session_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/clock.h"
#include "testing/notifier.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

TEST(ThreadedSessionRuntimeTest, RunsTasksUntilTheyStopAskingAndEndsWithWaitingOnes) {
  std::atomic<int> ticks{0};
  testing::Notifier changed;
  {
    ThreadedSessionRuntime runtime(SystemClock::instance());
    runtime.spawn_interval(1ms, [&] {
      ++ticks;
      changed.notify();
      return ticks < 3;
    });
    runtime.spawn_interval(1h, [] { return true; });  // still waiting when the runtime goes
    ASSERT_TRUE(changed.wait([&] { return ticks == 3; }));
  }
  EXPECT_EQ(ticks, 3);
}

// A session's task can hold the last reference to what owns the runtime, as
// a state callback holding the program's App at quit does: the runtime is then
// destroyed on its own thread.
TEST(ThreadedSessionRuntimeTest, ATaskMayDestroyItsOwnRuntime) {
  testing::Notifier changed;
  std::atomic<bool> destroyed{false}, task_freed{false};
  struct NotifyWhenFreed {
    testing::Notifier& changed;
    std::atomic<bool>& freed;
    ~NotifyWhenFreed() {
      freed = true;
      changed.notify();
    }
  };
  auto owner = std::make_shared<std::unique_ptr<ThreadedSessionRuntime>>(
      std::make_unique<ThreadedSessionRuntime>(SystemClock::instance()));
  std::shared_ptr<NotifyWhenFreed> sentinel(new NotifyWhenFreed{changed, task_freed});
  (*owner)->spawn_interval(1ms, [owner, sentinel, &destroyed, &changed] {
    owner->reset();
    destroyed = true;
    changed.notify();
    return true;  // asks again, of a runtime that is gone
  });
  owner.reset();
  sentinel.reset();
  ASSERT_TRUE(changed.wait([&] { return destroyed.load(); }));
  // The thread ends after that task and frees it with what it still held.
  EXPECT_TRUE(changed.wait([&] { return task_freed.load(); }));
}

}  // namespace
}  // namespace hv::session
