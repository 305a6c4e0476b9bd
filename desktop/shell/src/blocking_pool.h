// BlockingPool: the async run time's threads for work that blocks (service
// calls, files, devices). It starts a thread whenever a job arrives and no
// thread is free, up to a cap; past the cap jobs wait in order. A thread
// that has had nothing to do for the idle time ends. A job that never
// returns keeps its thread for good, so the cap is set well above the
// number of stalled jobs the program can meet; nothing here stops a job.
//
// Threads are started through the given starter (the session run time's,
// so tests can refuse a start) into the pool's own group: destroying the
// pool lets them finish the jobs still queued and joins them (one of its own
// threads that drops the pool is joined at exit instead). An exception
// that escapes a job is contained in its thread. [any]
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/thread_group.h"

namespace hv::shell {

class BlockingPool {
 public:
  // Starts a named thread running `body` in `owner`; the error text when it cannot.
  using ThreadStart =
      std::function<Status<std::string>(ThreadGroup& owner, std::string name, std::function<void()> body)>;

  struct Options {
    size_t max_threads = 64;
    std::chrono::milliseconds idle_end{10000};
    std::string thread_name = "hv-blocking";
    // Called after a thread starts or ends (for tests that watch the count).
    std::function<void()> on_change;
  };

  BlockingPool(ThreadStart start, Options options);
  // Threads take the jobs still queued, then end; idle ones end at once.
  // Waits for them all.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`. Fails with the starter's text only when no thread exists
  // and none could be started; the job is then dropped unrun.
  Status<std::string> post(std::function<void()> job);

  size_t num_threads() const;
  size_t num_idle() const;

 private:
  struct Shared;
  const ThreadStart start_;
  const std::shared_ptr<Shared> shared_;
  ThreadGroup threads_;
};

}  // namespace hv::shell
