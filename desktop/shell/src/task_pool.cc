/*
 * Runs posted jobs on a fixed set of threads that share one queue under mu_. The destructor sets
 * stopping_, and from then on post() and work() both turn away from the queue.
 */
#include "desktop/shell/task_pool.h"

#include "base/thread_name.h"

namespace hv::shell {

TaskPool::TaskPool(size_t threads, std::string name) : name_(std::move(name)) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  // Goes out of scope after the joins and outside mu_, since destroying a job runs its captures'
  // destructors.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
    cv_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (stopping_) return;  // the job is dropped: its handle breaks
  jobs_.push_back(std::move(job));
  cv_.notify_one();
}

void TaskPool::work() {
  set_current_thread_name(name_);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace hv::shell
