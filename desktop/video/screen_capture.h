// Capturing what a member shares: one monitor, or the application behind a
// chosen window (its monitor, cut down to the application's visible
// windows). Each capture runs its own thread "hv-capture", which covers
// veiled applications on monitor captures, limits the frame size and calls
// the consumer with BGRA frames at a fixed rate. Frames come from a
// FrameSource: the X11 session's monitor in the program, a script in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "desktop/video/frame_delivery.h"
#include "platform/screen/capture_environment.h"

namespace hv::video {

inline constexpr std::string_view kCaptureLogTarget = "hv_platform::win";

// The pass interval of a frame rate: 0 counts as 1, above 60 as 60.
std::chrono::milliseconds capture_frame_interval(uint32_t frames_per_second);

// A running capture. Dropping it stops it. [main] or any one thread at a time.
class ScreenCapture {
 public:
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Ends the capture; returns when its thread has ended. Twice is harmless.
  void stop();
  // True when the capture ended by itself (an error), until it is stopped.
  bool has_ended() const;
  // Whether the pointer shows in the frames; applied before the next frame.
  void set_cursor_capture(bool on);
  // The tracked shared area; this capture follows the window by itself.
  void set_source_rect(double x, double y, double width, double height);

  struct Shared;

 private:
  friend Result<std::unique_ptr<ScreenCapture>, std::string> screen_capture_start(std::string_view, uint32_t,
                                                                                 CaptureConsumer,
                                                                                 const CaptureEnvironment&,
                                                                                 std::vector<std::string>);
  ScreenCapture() = default;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts capturing `target` (a monitor id, or "w:" and a window id) at
// `frames_per_second`, a monitor veiled by `veil_rules` (empty: no veil).
// Fails with the environment's unsupported text or a target parsing text;
// the consumer is then gone.
Result<std::unique_ptr<ScreenCapture>, std::string> screen_capture_start(std::string_view target,
                                                                        uint32_t frames_per_second,
                                                                        CaptureConsumer consumer,
                                                                        const CaptureEnvironment& environment,
                                                                        std::vector<std::string> veil_rules = {});

}  // namespace hv::video
