#include "desktop/shell/src/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace hv::shell {

struct BlockingPool::Shared {
  explicit Shared(Options o) : options(std::move(o)) {}

  void changed() {
    if (options.on_change) options.on_change();
  }

  // One thread's life: jobs in order while there are any; ends when it has
  // waited the idle time for none, or once the pool is gone.
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!jobs.empty()) {
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try {
          job();
        } catch (...) {
        }
        job = nullptr;  // the job's captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (stopping) break;
      ++idle;
      const bool woke = cv.wait_for(lock, options.idle_end, [&] { return !jobs.empty() || stopping; });
      --idle;
      if (!woke) break;
    }
    --threads;
    lock.unlock();
    changed();
  }

  const Options options;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool(ThreadStart start, Options options)
    : start_(std::move(start)), shared_(std::make_shared<Shared>(std::move(options))) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  // A job's captures may hold the pool's last owner, and drop it on a pool thread.
  threads_.join_or_hand_over();
}

Status<std::string> BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(shared_->mu);
  shared_->jobs.push_back(std::move(job));
  // Each idle thread takes one queued job; start one more when they are fewer.
  if (shared_->idle >= shared_->jobs.size()) {
    lock.unlock();
    shared_->cv.notify_one();
    return {};
  }
  if (shared_->threads >= shared_->options.max_threads) return {};
  ++shared_->threads;
  // Started under the lock: the new thread waits for it, and no other post
  // can see a thread that failed to start.
  Status<std::string> started = start_(threads_, shared_->options.thread_name, [shared = shared_] { shared->work(); });
  if (!started) {
    --shared_->threads;
    if (shared_->threads == 0) {
      std::function<void()> dropped = std::move(shared_->jobs.back());
      shared_->jobs.pop_back();
      lock.unlock();
      return started;  // `dropped` goes outside the lock
    }
    return {};  // a busy thread will take it
  }
  lock.unlock();
  shared_->changed();
  return {};
}

size_t BlockingPool::num_threads() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

size_t BlockingPool::num_idle() const {
  std::lock_guard lock(shared_->mu);
  return shared_->idle;
}

}  // namespace hv::shell
