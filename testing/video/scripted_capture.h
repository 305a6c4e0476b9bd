// A running screen capture of one 64 × 48 monitor ("7") that serves one red
// frame from a scripted source on a fake clock, for tests of what stops a
// capture: `consumer_gone()` tells when the capture's thread has let its
// frame consumer go. The struct must outlive the capture.
#pragma once

#include <memory>

#include "desktop/video/screen_capture.h"
#include "testing/fake_clock.h"
#include "testing/video/memory_window_list.h"
#include "testing/video/scripted_frame_source.h"

namespace hv::testing {

struct ScriptedCapture {
  MemoryWindowList windows;
  FakeClock clock;
  std::weak_ptr<int> consumer_watch;

  // The capture, or the start's error text.
  Result<std::unique_ptr<video::ScreenCapture>, std::string> start() {
    windows.monitor_list = {{7, "A", video::ScreenRect{0, 0, 64, 48}, true}};
    video::CaptureEnvironment env;
    env.unsupported = [] { return std::string(); };
    env.windows = &windows;
    env.open_source = [](int64_t) -> Result<std::unique_ptr<video::FrameSource>, std::string> {
      auto source = std::make_unique<ScriptedFrameSource>(video::ScreenRect{0, 0, 64, 48});
      source->push_frame(64, 48, 0xff0000ff);
      return std::unique_ptr<video::FrameSource>(std::move(source));
    };
    env.clock = &clock;
    env.sleep = [this](Clock::Duration d) { clock.advance(d); };
    auto consumer_alive = std::make_shared<int>(0);
    consumer_watch = consumer_alive;
    return video::screen_capture_start(
        "7", 30, [keep = std::move(consumer_alive)](ByteSpan, uint32_t, uint32_t, uint32_t) {}, env);
  }
  bool consumer_gone() const { return consumer_watch.expired(); }
};

}  // namespace hv::testing
