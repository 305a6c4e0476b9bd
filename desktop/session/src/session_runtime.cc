/*
 * Runs periodic tasks one at a time on a single worker thread, ordered by due time in a queue
 * under one mutex. spawn_interval queues a task, and the worker takes the earliest, runs it with
 * the mutex released and queues it again if it returned true. A false return or a std::exception
 * ends that task for good. The worker shares ownership of the queue state, so it can outlive the
 * runtime object when a task destroys it. Long-running work gets a thread of its own, owned by the
 * caller's group.
 */
#include "desktop/session/session_runtime.h"

#include <exception>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/str_cat.h"
#include "base/thread_group.h"
#include "base/thread_name.h"

namespace hv::session {

struct ThreadedSessionRuntime::Impl {
  struct Task {
    Clock::TimePoint due;
    std::chrono::milliseconds period;
    std::function<bool()> tick;
  };
  struct Later {
    // priority_queue keeps its largest element on top, so the reversed comparison puts the
    // earliest due time there.
    bool operator()(const Task& a, const Task& b) const { return a.due > b.due; }
  };

  Mutex mu;
  CondVar cv;
  std::priority_queue<Task, std::vector<Task>, Later> tasks GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::thread thread;
};

ThreadedSessionRuntime::ThreadedSessionRuntime(Clock& clock) : clock_(clock), impl_(std::make_shared<Impl>()) {
  // Captures the shared state and the clock but not `this`, which may be gone before the thread
  // ends.
  impl_->thread = std::thread([impl = impl_, &clock_ = clock] {
    set_current_thread_name("hv-session");
    Impl& im = *impl;
    std::optional<Impl::Task> ran;  // the task just run, when it asked to run again
    for (;;) {
      std::optional<Impl::Task> task;
      {
        MutexLock lock(im.mu);
        if (ran) {
          im.tasks.push(std::move(*ran));
          ran.reset();
        }
        while (!task) {
          if (im.stopping) return;
          if (im.tasks.empty()) {
            im.cv.wait(lock);
            continue;
          }
          const Clock::TimePoint now = clock_.now();
          if (im.tasks.top().due > now) {
            im.cv.wait_for(lock, im.tasks.top().due - now);
            continue;
          }
          // top() is const, hence the cast. Moving out empties the function but leaves `due`
          // readable, which pop() still needs to reorder the heap.
          task = std::move(const_cast<Impl::Task&>(im.tasks.top()));
          im.tasks.pop();
        }
      }
      bool again = false;
      try {
        again = task->tick();
      } catch (const std::exception& e) {
        log_error("hv_engine::session", "session: task failed: {}", e.what());
      }
      if (again) {
        // The next tick follows the schedule; ticks missed while busy are skipped.
        const Clock::TimePoint after = clock_.now();
        // With due 1000, period 500 and a tick ending at 1300, the next is due at 1500. If it ends
        // at 1720, the next is due at 1720 and later ones count from there.
        task->due += task->period;
        if (task->due < after) task->due = after;
        ran = std::move(task);
      }
    }
  });
}

ThreadedSessionRuntime::~ThreadedSessionRuntime() {
  {
    MutexLock lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside one of its tasks: the thread cannot wait for
    // itself. It sees the stop once that task returns, and ends; the group
    // joined at exit waits for it.
    ThreadGroup::at_exit().adopt(std::move(impl_->thread));
    return;
  }
  impl_->thread.join();
}

ThreadedSessionRuntime& ThreadedSessionRuntime::instance() {
  static ThreadedSessionRuntime runtime(SystemClock::instance());
  return runtime;
}

void ThreadedSessionRuntime::spawn_interval(std::chrono::milliseconds period, std::function<bool()> tick) {
  {
    MutexLock lock(impl_->mu);
    // Due now, so the first tick doesn't wait a period.
    impl_->tasks.push(Impl::Task{clock_.now(), period, std::move(tick)});
  }
  impl_->cv.notify_all();
}

Status<std::string> ThreadedSessionRuntime::start_thread(ThreadGroup& owner, std::string name,
                                                         std::function<void(std::stop_token)> body) {
  if (!owner.spawn(name, std::move(body))) return str_cat({"thread ", name, " did not start"});
  return Status<std::string>::success();
}

}  // namespace hv::session
