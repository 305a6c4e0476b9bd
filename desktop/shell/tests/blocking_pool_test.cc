#include "desktop/shell/src/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/notifier.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

// Real threads, counted; a start can be refused.
struct Starter {
  std::atomic<int> started{0};
  std::atomic<bool> refuse{false};
  BlockingPool::ThreadStart fn() {
    return [this](ThreadGroup& owner, std::string name, std::function<void()> body) -> Status<std::string> {
      if (refuse) return "thread start refused for " + name;
      ++started;
      EXPECT_TRUE(owner.spawn(name, std::move(body)));
      return {};
    };
  }
};

// Jobs that wait for the test to open the gate. The state is shared with the
// jobs, which may outlive a failing test.
struct Gate {
  std::mutex mu;
  bool open = false;
  int entered = 0, done = 0;
  hv::testing::Notifier changed;
};

std::function<void()> held_job(std::shared_ptr<Gate> g) {
  return [g] {
    {
      std::lock_guard lock(g->mu);
      ++g->entered;
    }
    g->changed.notify();
    EXPECT_TRUE(g->changed.wait([&] {
      std::lock_guard lock(g->mu);
      return g->open;
    }));
    {
      std::lock_guard lock(g->mu);
      ++g->done;
    }
    g->changed.notify();
  };
}

bool wait_count(const std::shared_ptr<Gate>& g, int Gate::*field, int want) {
  return g->changed.wait([&] {
    std::lock_guard lock(g->mu);
    return (*g).*field == want;
  });
}

void open(const std::shared_ptr<Gate>& g) {
  {
    std::lock_guard lock(g->mu);
    g->open = true;
  }
  g->changed.notify();
}

TEST(BlockingPoolTest, GrowsToTheCapThenQueuesAndReusesFreeThreads) {
  Starter starter;
  auto watch = std::make_shared<hv::testing::Notifier>();
  BlockingPool pool(starter.fn(), {.max_threads = 3, .idle_end = 60s, .on_change = [watch] { watch->notify(); }});
  auto g = std::make_shared<Gate>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.post(held_job(g)).ok());
  ASSERT_TRUE(wait_count(g, &Gate::entered, 3));
  EXPECT_EQ(starter.started, 3);
  open(g);
  ASSERT_TRUE(wait_count(g, &Gate::done, 5));
  // Free threads take new work without a new start.
  ASSERT_TRUE(watch->wait([&] { return pool.num_idle() == 3; }));
  auto g2 = std::make_shared<Gate>();
  open(g2);
  ASSERT_TRUE(pool.post(held_job(g2)).ok());
  ASSERT_TRUE(wait_count(g2, &Gate::done, 1));
  EXPECT_EQ(starter.started, 3);
}

TEST(BlockingPoolTest, IdleThreadsEnd) {
  Starter starter;
  auto watch = std::make_shared<hv::testing::Notifier>();
  BlockingPool pool(starter.fn(), {.idle_end = 1ms, .on_change = [watch] { watch->notify(); }});
  auto g = std::make_shared<Gate>();
  open(g);
  ASSERT_TRUE(pool.post(held_job(g)).ok());
  ASSERT_TRUE(wait_count(g, &Gate::done, 1));
  ASSERT_TRUE(watch->wait([&] { return pool.num_threads() == 0; }));
  // A later job starts a thread again.
  ASSERT_TRUE(pool.post(held_job(g)).ok());
  ASSERT_TRUE(wait_count(g, &Gate::done, 2));
  EXPECT_EQ(starter.started, 2);
}

TEST(BlockingPoolTest, DestroyingThePoolRunsTheQueuedJobsAndWaitsForItsThreads) {
  Starter starter;
  auto done = std::make_shared<std::atomic<int>>(0);
  {
    BlockingPool pool(starter.fn(), {.max_threads = 2, .idle_end = 60s});
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(pool.post([done] {
                        std::this_thread::sleep_for(10ms);
                        ++*done;
                      }).ok());
    }
  }
  EXPECT_EQ(done->load(), 5);
  EXPECT_EQ(done.use_count(), 1) << "a job's captures outlived the pool";
}

TEST(BlockingPoolTest, APoolWhoseLastOwnerIsAJobGoesOnThatJobsThread) {
  // The job's captures drop the pool on a pool thread, which cannot wait for
  // itself: the pool goes there without a fault, the rest of it joined.
  Starter starter;
  auto gone = std::make_shared<hv::testing::Notifier>();
  auto gone_flag = std::make_shared<std::atomic<bool>>(false);
  struct LastOwner {
    std::shared_ptr<BlockingPool> pool;
    std::shared_ptr<hv::testing::Notifier> gone;
    std::shared_ptr<std::atomic<bool>> flag;
    ~LastOwner() {
      pool.reset();
      if (flag) *flag = true;
      if (gone) gone->notify();
    }
  };
  auto owner = std::make_shared<LastOwner>();
  owner->pool = std::make_shared<BlockingPool>(starter.fn(), BlockingPool::Options{.idle_end = 60s});
  owner->gone = gone;
  owner->flag = gone_flag;
  // Ours is let go only after post() has returned; the job waits for that.
  std::shared_ptr<BlockingPool> pool = owner->pool;
  std::promise<void> released;
  ASSERT_TRUE(pool->post([owner = std::move(owner), ours_gone = released.get_future().share()] { ours_gone.wait(); }).ok());
  pool.reset();
  released.set_value();
  EXPECT_TRUE(gone->wait([&] { return gone_flag->load(); }));
}

TEST(BlockingPoolTest, AThrowingJobLeavesItsThreadWorking) {
  Starter starter;
  BlockingPool pool(starter.fn(), {.max_threads = 1, .idle_end = 60s});
  auto g = std::make_shared<Gate>();
  open(g);
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }).ok());
  ASSERT_TRUE(pool.post(held_job(g)).ok());
  ASSERT_TRUE(wait_count(g, &Gate::done, 1));
  EXPECT_EQ(starter.started, 1);
}

TEST(BlockingPoolTest, FailsOnlyWhenNoThreadCanTakeTheJob) {
  Starter starter;
  BlockingPool pool(starter.fn(), {.idle_end = 60s});
  starter.refuse = true;
  std::atomic<bool> ran{false};
  auto refused = pool.post([&] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "thread start refused for hv-blocking");
  // With one busy thread, a refused start queues the job behind it.
  starter.refuse = false;
  auto g = std::make_shared<Gate>();
  ASSERT_TRUE(pool.post(held_job(g)).ok());
  ASSERT_TRUE(wait_count(g, &Gate::entered, 1));
  starter.refuse = true;
  ASSERT_TRUE(pool.post(held_job(g)).ok());
  open(g);
  ASSERT_TRUE(wait_count(g, &Gate::done, 2));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace hv::shell
