// The pictures of one monitor, pass by pass, in BGRA: what screen capture
// reads. The X11 session's monitor in the program, a script in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/screen/screen_rect.h"

namespace hv::video {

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

}  // namespace hv::video
