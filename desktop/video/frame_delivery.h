// What a capture does to a frame before its consumer sees it: a window
// share is cut down to the application's visible windows (black between
// them), and frames above 4096 x 4096 or 3840 x 2160 pixels are scaled down
// by box averaging. Frames are 8-bit BGRA, rows `stride` bytes apart. All
// buffers belong to the caller and are reused from frame to frame. [capture]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "platform/screen/screen_rect.h"
#include "desktop/video/share_targets.h"

namespace hv::video {

inline constexpr uint32_t kMaxDeliveredSide = 4096;
inline constexpr uint64_t kMaxDeliveredPixels = 8294400;  // 3840 x 2160

// One frame for the consumer; the bytes are valid only during the call.
using CaptureConsumer = std::function<void(ByteSpan pixels, uint32_t width, uint32_t height, uint32_t stride)>;

// The application region of `window` in pixels of a frame of `monitor`
// (scaled by frame size over monitor size, rounding outwards); none when
// the window has no region or the monitor can't be read.
std::optional<AppRegion> app_region_in_frame(WindowList& system, int64_t window, const ScreenRect& monitor,
                                             uint32_t frame_width, uint32_t frame_height);

struct FrameSize {
  uint32_t width = 0, height = 0;
  bool operator==(const FrameSize&) const = default;
};

// Cuts the box out of the frame into `out` (tight rows), even-sized, opaque
// black where no piece shows; 0 x 0 when nothing fits.
FrameSize crop_app_region(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& box,
                          const std::vector<ScreenRect>& pieces, Bytes& out);

// Box-averages the frame down to new_width x new_height into `out` (tight
// rows); `out` stays empty for a size of 0, a larger target, a short stride
// or a short buffer.
void downscale_box(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, uint32_t new_width,
                   uint32_t new_height, Bytes& out);

// The size a frame is delivered at: itself when within the limits, else
// scaled to fit, even-sized (0 x 0 when that rounds away).
FrameSize delivered_size(uint32_t width, uint32_t height);

// Hands the frame to `consumer`, scaled down into `scratch` when too large.
void deliver_frame(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, Bytes& scratch,
                   const CaptureConsumer& consumer);

}  // namespace hv::video
