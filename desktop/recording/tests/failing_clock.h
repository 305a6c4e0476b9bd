// A clock that throws once told to, so that a thread that reads it (the
// recording writer, the clip buffer) ends abnormally at its next reading.
#pragma once

#include <atomic>
#include <stdexcept>

#include "testing/fake_clock.h"
#include "testing/notifier.h"

namespace hv::recording {

class FailingClock final : public Clock {
 public:
  TimePoint now() const override {
    if (fail_.load()) {
      failed_.store(true);
      notifier_.notify();
      throw std::runtime_error("clock failed");
    }
    return inner_.now();
  }
  WallTime wall_now() const override { return inner_.wall_now(); }
  void fail() { fail_.store(true); }
  // True once a reading has thrown.
  bool wait_failed() { return notifier_.wait([&] { return failed_.load(); }); }

 private:
  hv::testing::FakeClock inner_;
  std::atomic<bool> fail_{false};
  mutable std::atomic<bool> failed_{false};
  mutable hv::testing::Notifier notifier_;
};

}  // namespace hv::recording
