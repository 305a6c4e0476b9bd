// A SessionRuntime that runs tasks only when the test says so, on a FakeClock.
// Threads are real and belong to the owner given; a name can be set to fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/session/session_runtime.h"
#include "testing/fake_clock.h"

namespace hv::testing {

class ManualSessionRuntime final : public session::SessionRuntime {
 public:
  Clock& clock() override { return clock_; }
  FakeClock& fake_clock() { return clock_; }
  void spawn_interval(std::chrono::milliseconds period, std::function<bool()> tick) override;
  Status<std::string> start_thread(ThreadGroup& owner, std::string name,
                                   std::function<void(std::stop_token)> body) override;

  // Runs every task that is due now, repeatedly, until none is.
  void run_due();
  // Moves the clock forward in steps of at most `step`, running due tasks.
  void advance(Clock::Duration d, Clock::Duration step = std::chrono::milliseconds(1));
  size_t num_tasks();
  std::vector<std::string> started_threads();
  void fail_thread(std::string name) { fail_name_ = std::move(name); }

 private:
  struct Task {
    Clock::TimePoint due;
    std::chrono::milliseconds period;
    std::function<bool()> tick;
  };
  FakeClock clock_;
  Mutex mu_;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
  std::vector<std::string> threads_ GUARDED_BY(mu_);
  std::string fail_name_;
};

}  // namespace hv::testing
