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
#include "desktop/video/share_targets.h"

namespace hv::video {

inline constexpr std::string_view kCaptureLogTarget = "hv_platform::win";

struct CapturedFrame {
  // The source's own image, valid until the next call on it; the capture
  // may paint into it (the veil) until then.
  MutableByteSpan pixels;
  uint32_t width = 0, height = 0;
  size_t stride = 0;
};

// One monitor's pictures. Owned and used by one capture thread. [capture]
class FrameSource {
 public:
  struct Next {
    enum class Kind { kNone, kFrame, kResized } kind = Kind::kNone;
    CapturedFrame frame;  // kFrame
  };
  virtual ~FrameSource() = default;
  // The next picture when something changed since the last one (the first
  // call always has one); kResized when the monitor changed size, which
  // drops that picture. An error text ends the capture.
  virtual Result<Next, std::string> next_frame(bool with_cursor) = 0;
  // The captured monitor in desktop pixels.
  virtual ScreenRect monitor_rect() = 0;
};

// What a capture needs of the machine; all must outlive the capture.
struct CaptureEnvironment {
  // Why this machine can't capture, or empty when it can.
  std::function<std::string()> unsupported;
  WindowList* windows = nullptr;
  std::function<Result<std::unique_ptr<FrameSource>, std::string>(int64_t monitor)> open_source;
  const Clock* clock = nullptr;
  // Waits out the rest of a pass.
  std::function<void(Clock::Duration)> sleep;
  // Desktop rectangles no picture may show (the program's content-protected
  // windows: X11 can't leave a window out of a grab), asked every pass and
  // painted opaque black before anything else. May be empty.
  std::function<std::vector<ScreenRect>()> hidden_areas;
};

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
                                                                                 const CaptureEnvironment&);
  ScreenCapture() = default;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts capturing `target` (a monitor id, or "w:" and a window id) at
// `frames_per_second`. Fails with the environment's unsupported text or a
// target parsing text; the consumer is then gone.
Result<std::unique_ptr<ScreenCapture>, std::string> screen_capture_start(std::string_view target,
                                                                        uint32_t frames_per_second,
                                                                        CaptureConsumer consumer,
                                                                        const CaptureEnvironment& environment);

}  // namespace hv::video
