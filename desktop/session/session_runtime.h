// SessionRuntime: where a session runs its periodic tasks and starts its
// threads. The program uses ThreadedSessionRuntime (one timer thread,
// "hv-session"); tests drive a manual one on a FakeClock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/thread_group.h"

namespace hv::session {

class SessionRuntime {
 public:
  virtual ~SessionRuntime() = default;
  virtual Clock& clock() = 0;
  // Runs `tick` at once and then every `period` until it returns false. Ticks
  // of one task never overlap; a late tick is not run twice. [any]
  virtual void spawn_interval(std::chrono::milliseconds period, std::function<bool()> tick) = 0;
  // Starts a named thread running `body` in `owner`, which asks it to stop
  // (the token `body` gets) and joins it; the error text when it cannot. [any]
  virtual Status<std::string> start_thread(ThreadGroup& owner, std::string name,
                                           std::function<void(std::stop_token)> body) = 0;
};

// The program's runtime: its timer thread runs every task in due order.
// Destroying it stops the thread; tasks still waiting are dropped. A task may
// drop the last reference to what owns the runtime: the thread then ends when
// that task returns.
class ThreadedSessionRuntime final : public SessionRuntime {
 public:
  explicit ThreadedSessionRuntime(Clock& clock);
  ~ThreadedSessionRuntime() override;
  ThreadedSessionRuntime(const ThreadedSessionRuntime&) = delete;
  ThreadedSessionRuntime& operator=(const ThreadedSessionRuntime&) = delete;

  static ThreadedSessionRuntime& instance();

  Clock& clock() override { return clock_; }
  void spawn_interval(std::chrono::milliseconds period, std::function<bool()> tick) override;
  Status<std::string> start_thread(ThreadGroup& owner, std::string name,
                                   std::function<void(std::stop_token)> body) override;

 private:
  struct Impl;
  Clock& clock_;
  std::shared_ptr<Impl> impl_;  // shared with the thread, which may outlive this
};

}  // namespace hv::session
