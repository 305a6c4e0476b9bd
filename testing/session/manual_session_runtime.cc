/*
 * Keeps interval tasks in a list with their due times and runs them on the calling thread, the
 * earliest first, by the fake clock. advance moves that clock and calls run_due around each step;
 * threads go to the owner given, and only their names are kept. mu_ guards both lists and is
 * released while a tick runs.
 */
#include "testing/session/manual_session_runtime.h"

namespace hv::testing {

void ManualSessionRuntime::spawn_interval(std::chrono::milliseconds period, std::function<bool()> tick) {
  MutexLock lock(mu_);
  tasks_.push_back(Task{clock_.now(), period, std::move(tick)});
}

Status<std::string> ManualSessionRuntime::start_thread(ThreadGroup& owner, std::string name,
                                                       std::function<void(std::stop_token)> body) {
  if (name == fail_name_) return std::string("thread start refused for ") + name;
  {
    MutexLock lock(mu_);
    threads_.push_back(name);
  }
  if (!owner.spawn(name, std::move(body))) return std::string("thread did not start: ") + name;
  return Status<std::string>::success();
}

void ManualSessionRuntime::run_due() {
  for (;;) {
    Task task;
    {
      MutexLock lock(mu_);
      auto it = std::min_element(tasks_.begin(), tasks_.end(),
                                 [](const Task& a, const Task& b) { return a.due < b.due; });
      if (it == tasks_.end() || it->due > clock_.now()) return;
      // Taken off the list so that the tick runs without mu_ and may itself call spawn_interval or
      // num_tasks.
      task = std::move(*it);
      tasks_.erase(it);
    }
    if (task.tick()) {
      // Counts from the old due time, not from now: a 10 ms task due at 0 and first run at 25
      // ticks for 0, 10 and 20, then waits for 30. A tick that returns false is not put back.
      task.due += task.period;
      MutexLock lock(mu_);
      tasks_.push_back(std::move(task));
    }
  }
}

void ManualSessionRuntime::advance(Clock::Duration d, Clock::Duration step) {
  run_due();
  while (d > Clock::Duration::zero()) {
    const Clock::Duration s = std::min(d, step);
    clock_.advance(s);
    d -= s;
    run_due();
  }
}

size_t ManualSessionRuntime::num_tasks() {
  MutexLock lock(mu_);
  return tasks_.size();
}

std::vector<std::string> ManualSessionRuntime::started_threads() {
  MutexLock lock(mu_);
  return threads_;
}

}  // namespace hv::testing
