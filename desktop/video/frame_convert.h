// Captured BGRA pixels to the I420 picture the encoders take, scaled down
// to the size the rate control allows: a box filter for whole factors, area
// resampling otherwise, then BT.601 limited range in integer arithmetic.
// Runs on the session's encoder thread; reuses the caller's output frame.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "desktop/video/i420_frame.h"

namespace hv::video {

// Converts width x height BGRA pixels (`pixels` starts at the top-left pixel
// of the area, row y at y x stride; alpha ignored) into `out`, at most tw x
// th: the width is 2 when tw < 2, else min(tw, max(width, 2)) rounded down
// to even; the same for the height. Never enlarges; an odd last column or
// row of an unscaled picture is dropped. `out` is reallocated only when its
// size differs. False, with `out` untouched, when nothing can be done: an
// empty source, fewer bytes than stride x (height - 1) + 4 x width, rows
// wider than the stride, or a side above 65,536.
bool video_frame_convert(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride, uint64_t tw,
                         uint64_t th, I420Frame& out);

}  // namespace hv::video
