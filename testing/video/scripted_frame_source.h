// A capture back end played from a script: each call of next_frame takes
// the next step (a picture of one colour, nothing, a size change or a
// failure); an empty script answers "nothing changed". The capture's
// environment sleeps on a FakeClock, advancing it. [any]
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/video/screen_capture.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"

namespace hv::testing {

class ScriptedFrameSource final : public video::FrameSource {
 public:
  struct Step {
    enum class Kind { kFrame, kNone, kResized, kFail } kind;
    uint32_t width = 0, height = 0;
    uint32_t bgra = 0;  // kFrame: every pixel, blue in the low byte
    std::string error;  // kFail
  };

  explicit ScriptedFrameSource(video::ScreenRect monitor) : monitor_(monitor) {}

  void push_frame(uint32_t width, uint32_t height, uint32_t bgra) {
    push({Step::Kind::kFrame, width, height, bgra, {}});
  }
  void push(Step step) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
  }
  // The cursor setting of every call so far.
  std::vector<bool> cursor_calls() const {
    std::lock_guard lock(mu_);
    return cursor_calls_;
  }

  Result<Next, std::string> next_frame(bool with_cursor) override {
    std::lock_guard lock(mu_);
    cursor_calls_.push_back(with_cursor);
    if (steps_.empty()) return Next{};
    Step s = std::move(steps_.front());
    steps_.pop_front();
    switch (s.kind) {
      case Step::Kind::kNone: return Next{};
      case Step::Kind::kResized: return Next{Next::Kind::kResized, {}};
      case Step::Kind::kFail: return Unexpected(s.error);
      case Step::Kind::kFrame: break;
    }
    pixels_.assign(size_t(s.width) * s.height * 4, 0);
    for (size_t i = 0; i < pixels_.size(); i += 4)
      for (int k = 0; k < 4; ++k) pixels_[i + k] = uint8_t(s.bgra >> (8 * k));
    return Next{Next::Kind::kFrame, {pixels_, s.width, s.height, size_t(s.width) * 4}};
  }
  video::ScreenRect monitor_rect() override { return monitor_; }

 private:
  video::ScreenRect monitor_;
  mutable std::mutex mu_;
  std::deque<Step> steps_;
  std::vector<bool> cursor_calls_;
  Bytes pixels_;
};

}  // namespace hv::testing
