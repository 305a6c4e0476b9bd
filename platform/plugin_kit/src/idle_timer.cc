/*
 * Runs the tick on its own thread, sleeping on a condition variable that the destructor can cut
 * short.
 */
#include "platform/plugin_kit/idle_timer.h"

#include "base/thread_name.h"

namespace hv::kit {

// The thread starts last, when the members it uses exist.
IdleTimer::IdleTimer(std::chrono::milliseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)), thread_([this] { run(); }) {}

IdleTimer::~IdleTimer() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleTimer::run() {
  set_current_thread_name("hv-plugin-idle");
  auto next = std::chrono::steady_clock::now() + period_;
  MutexLock lock(mu_);
  while (!stop_) {
    if (wake_.wait_until(lock, next, [this]() REQUIRES(mu_) { return stop_; })) break;
    next += period_;
    // Unlocked during the tick, so the destructor can set the flag meanwhile.
    MutexUnlock unlocked(mu_);
    tick_();
  }
}

}  // namespace hv::kit
