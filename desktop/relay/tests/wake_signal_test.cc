/*
 * Checks how one thread wakes a coroutine or handler that waits on an event loop. WakeSignal
 * either hands a wake to a registered waiter or remembers it until someone waits; as a latch it
 * stays set. Doorbell carries tasks from any thread to the loop that owns it and runs them there.
 * The signal is tested first on a loop run by the test's own thread, then both on a loop with a
 * thread of its own.
 */
#include "desktop/relay/src/wake_signal.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/relay/src/doorbell.h"
#include "desktop/relay/src/wake_wait.h"

namespace hv::relay {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Runs `body` on a fresh io_context until it finishes.
void run(std::function<asio::awaitable<void>()> body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await body();
    // Stays false if the loop runs out of work while the body is still suspended, which io.run()
    // alone would not reveal.
    done = true;
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();
  EXPECT_TRUE(done);
}

// Returns true for a wake and false for a cancelled wait. The error arrives as a value, so
// cancellation by the other side of a || does not throw.
asio::awaitable<bool> wait(WakeSignal& s) {
  auto [ec] = co_await async_wake_wait(s, co_await asio::this_coro::executor,
                                       asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

TEST(WakeSignalTest, NotifyOneRemembersOneWake) {
  WakeSignal s;
  s.notify();
  s.notify();  // two wakes before anyone waits count as one
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await wait(s));
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    // The || finishes with whichever side completes first and cancels the other; index 0 is the
    // wake, index 1 the timer.
    auto r = co_await (wait(s) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);  // nothing remembered: the timer wins
  });
  EXPECT_FALSE(s.pending());
}

TEST(WakeSignalTest, ForgetDropsARememberedWakeButNotALatch) {
  WakeSignal s;
  s.notify();
  s.forget();
  EXPECT_FALSE(s.pending());
  run([&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    auto r = co_await (wait(s) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);  // forgotten: the timer wins
  });
  s.notify();  // a wake after the forget is kept
  EXPECT_TRUE(s.pending());

  WakeSignal stop(WakeSignal::Mode::kLatch);
  stop.notify();
  stop.forget();
  EXPECT_TRUE(stop.pending());
}

TEST(WakeSignalTest, WakesAWaiterFromAnotherThread) {
  WakeSignal s;
  asio::io_context io;
  // Keeps io.run() from returning before the other thread has called notify; the handler releases
  // it so that run can end.
  auto work = asio::make_work_guard(io);
  // Needs no atomic: the handler runs inside io.run(), on this same thread.
  bool woken = false;
  // Starting the wait registers it at once, so the other thread's wake finds a waiter.
  async_wake_wait(s, io.get_executor(), [&](boost::system::error_code ec) {
    woken = !ec;
    work.reset();
  });
  std::thread other([&] { s.notify(); });
  io.run();
  other.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(s.pending());  // the wake went to the waiter, not into memory
}

TEST(WakeSignalTest, LatchWakesLateWaiters) {
  WakeSignal stop(WakeSignal::Mode::kLatch);
  stop.notify();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await wait(stop));
    // A plain signal would have used up its one wake in the wait above, and this one would hang.
    EXPECT_TRUE(co_await wait(stop));  // stays set
  });
}

TEST(WakeSignalTest, CancelledWaitLeavesNoWaiter) {
  WakeSignal s;
  run([&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
    auto r = co_await (wait(s) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);
  });
  // If the cancelled wait were still registered, this wake would go to it and be lost to the next
  // real waiter.
  s.notify();  // the cancelled waiter is gone: the wake is remembered
  EXPECT_TRUE(s.pending());
}

// A loop with a doorbell, as the relay run time's, on a thread of its own.
struct BelledLoop {
  // The thread starts in the last initializer, when io and bell are ready. No work guard is held
  // here, so the loop lasts between tasks only because the doorbell keeps it busy.
  BelledLoop() : bell(asio::use_service<Doorbell>(io)), thread([this] { io.run(); }) {}
  ~BelledLoop() {
    // Stop makes run() return even with tasks left; the join must come before io is destroyed
    // under the running thread.
    io.stop();
    thread.join();
  }
  // The order of these members matters: they are initialized from top to bottom, and the thread
  // uses both others.
  asio::io_context io{1};
  Doorbell& bell;
  std::thread thread;
};

TEST(DoorbellTest, RunsEachSendersTasksInOrderOnTheLoop) {
  constexpr int kSenders = 4, kTasks = 2000;
  // Needs no lock: only the loop appends, and the checks read it after the loop's destructor has
  // joined the thread.
  std::vector<std::vector<int>> seen(kSenders);  // touched by the loop's thread only
  std::atomic<int> off_loop{0}, done{0};
  {
    BelledLoop loop;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kTasks; ++i) {
          loop.bell.ring([&, t, i] {
            if (std::this_thread::get_id() != loop.thread.get_id()) ++off_loop;
            seen[t].push_back(i);
            ++done;
          });
        }
      });
    }
    for (auto& s : senders) s.join();
    // A lost task then fails the size check below instead of hanging the test.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (done < kSenders * kTasks && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(off_loop, 0);
  for (int t = 0; t < kSenders; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kTasks)) << "sender " << t;
    // Order is promised per sender only; tasks of different senders may interleave in any way.
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i) << "sender " << t;
  }
}

TEST(DoorbellTest, WakesAWaiterFromAnotherThreadOnTheLoop) {
  WakeSignal s;
  std::atomic<bool> woken{false}, on_loop{false};
  {
    BelledLoop loop;
    std::atomic<bool> waiting{false};
    asio::post(loop.io, [&] {
      async_wake_wait(s, loop.io.get_executor(), [&](boost::system::error_code ec) {
        on_loop = std::this_thread::get_id() == loop.thread.get_id();
        woken = !ec;
      });
      // Set after the wait is registered, so the notify below meets a waiter and does not just
      // leave a remembered wake.
      waiting = true;
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    std::thread other([&] { s.notify(); });
    other.join();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!woken && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(woken);
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(s.pending());
}

TEST(DoorbellTest, WhatALoopThatEndedNeverRanIsFreed) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  {
    asio::io_context io{1};
    // The token moves into the task, so the doorbell holds the only owner, and watch expires only
    // if the task itself is destroyed.
    asio::use_service<Doorbell>(io).ring([token = std::move(token), &ran] { ran = true; });
  }  // never run: the loop's end drops it
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace hv::relay
