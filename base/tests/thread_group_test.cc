#include "base/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroupTest, JoinWakesWaitingBodiesAndWaitsForTheRest) {
  std::atomic<int> saw_stop{0};
  std::atomic<int> finished{0};
  std::promise<void> waiting_started;
  auto group = std::make_unique<ThreadGroup>();
  // A body that waits for the stop request, one that polls it, one that
  // ignores it and ends by itself a moment later.
  ASSERT_TRUE(group->spawn("t-wait", [&](std::stop_token stop) {
    waiting_started.set_value();
    if (!ThreadGroup::sleep_for(stop, 1h)) saw_stop++;
  }));
  ASSERT_TRUE(group->spawn("t-poll", [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    saw_stop++;
  }));
  ASSERT_TRUE(group->spawn("t-plain", [&] {
    std::this_thread::sleep_for(50ms);
    finished++;
  }));
  waiting_started.get_future().wait();
  EXPECT_FALSE(group->stop_requested());
  group->join();
  EXPECT_EQ(saw_stop.load(), 2);
  EXPECT_EQ(finished.load(), 1) << "join returned before a body ended";
  EXPECT_EQ(group->running(), 0u);
  // Once joined, nothing starts; a second join and the destructor do nothing.
  std::atomic<bool> ran{false};
  EXPECT_FALSE(group->spawn("late", [&] { ran = true; }));
  group->join();
  group.reset();
  EXPECT_FALSE(ran.load());
}

TEST(ThreadGroupTest, TheDestructorJoins) {
  std::atomic<bool> ended{false};
  {
    ThreadGroup group;
    ASSERT_TRUE(group.spawn("t", [&](std::stop_token stop) {
      ThreadGroup::sleep_for(stop, 1h);
      std::this_thread::sleep_for(20ms);
      ended = true;
    }));
  }
  EXPECT_TRUE(ended.load());
}

TEST(ThreadGroupTest, AdoptedThreadsAreJoinedWithTheRest) {
  // One adopted before the join waits for it; one adopted after is waited for at once.
  for (const bool after_join : {false, true}) {
    SCOPED_TRACE(after_join);
    std::atomic<bool> ended{false};
    ThreadGroup group;
    if (after_join) group.join();
    group.adopt(std::thread([&] {
      std::this_thread::sleep_for(30ms);
      ended = true;
    }));
    EXPECT_EQ(ended.load(), after_join);
    group.join();
    EXPECT_TRUE(ended.load());
  }
}

TEST(ThreadGroupTest, EndedThreadsAreNotCountedAndManyComeAndGo) {
  ThreadGroup group;
  std::atomic<int> ran{0};
  // Many short threads one after the other, as a thread per connection
  // makes them: each ended one is joined at a later start.
  for (int i = 0; i < 200; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    ASSERT_TRUE(group.spawn("short", [&ran, done] {
      ran++;
      done->set_value();
    }));
    f.wait();
  }
  group.join();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroupTest, SleepForRunsItsTimeUnlessStopped) {
  // On the heap: GCC 12 at -Os warns that a stop_source on the stack is read
  // before it is made (its constructor hands itself to its own state).
  const auto held = std::make_unique<std::stop_source>();
  std::stop_source& source = *held;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThreadGroup::sleep_for(source.get_token(), 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  source.request_stop();
  EXPECT_FALSE(ThreadGroup::sleep_for(source.get_token(), 1h));
  EXPECT_FALSE(ThreadGroup::sleep_for(source.get_token(), 0ms));
}

TEST(ThreadGroupDeathTest, JoiningFromItsOwnThreadIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ThreadGroup group;
        std::promise<void> joined;
        group.spawn("self", [&] {
          group.join();
          joined.set_value();
        });
        joined.get_future().wait();
      },
      "get_id");
}

}  // namespace
}  // namespace hv
