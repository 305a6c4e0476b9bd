#include "desktop/video/i420_frame.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <climits>

namespace hv::video {
namespace {

// Sizes libyuv takes as int; far above any screen.
constexpr uint64_t kMaxSide = 1 << 15;

void resize(I420Frame& f, uint32_t width, uint32_t height) {
  f.width = width & ~1u;
  f.height = height & ~1u;
  f.planes.resize(size_t{f.width} * f.height * 3 / 2);
}

}  // namespace

I420Frame i420_black_frame(uint32_t width, uint32_t height) {
  I420Frame f;
  resize(f, width, height);
  const size_t luma = size_t{f.width} * f.height;
  std::fill(f.planes.begin(), f.planes.begin() + static_cast<std::ptrdiff_t>(luma), uint8_t{16});
  std::fill(f.planes.begin() + static_cast<std::ptrdiff_t>(luma), f.planes.end(), uint8_t{128});
  return f;
}

bool video_frame_convert(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride,
                         uint64_t target_width, uint64_t target_height, I420Frame& out) {
  resize(out, 0, 0);
  if (width > kMaxSide || height > kMaxSide || stride > INT_MAX || width > stride / 4) return false;
  if (height > 0 && pixels.size() < (height - 1) * stride + width * 4) return false;
  const uint32_t tw = static_cast<uint32_t>(std::min(target_width, kMaxSide)) & ~1u;
  const uint32_t th = static_cast<uint32_t>(std::min(target_height, kMaxSide)) & ~1u;
  if (tw == 0 || th == 0 || width == 0 || height == 0) return true;

  const uint8_t* src = pixels.data();
  int src_stride = static_cast<int>(stride);
  // Scaled in BGRA first, so that the colour conversion runs at the smaller size.
  thread_local Bytes scaled;
  if (tw != width || th != height) {
    scaled.resize(size_t{tw} * th * 4);
    if (libyuv::ARGBScale(src, src_stride, static_cast<int>(width), static_cast<int>(height), scaled.data(),
                          static_cast<int>(tw * 4), static_cast<int>(tw), static_cast<int>(th),
                          libyuv::kFilterBox) != 0) {
      return false;
    }
    src = scaled.data();
    src_stride = static_cast<int>(tw * 4);
  }
  resize(out, tw, th);
  if (libyuv::ARGBToI420(src, src_stride, out.y(), static_cast<int>(tw), out.u(), static_cast<int>(tw / 2), out.v(),
                         static_cast<int>(tw / 2), static_cast<int>(tw), static_cast<int>(th)) != 0) {
    resize(out, 0, 0);
    return false;
  }
  return true;
}

}  // namespace hv::video
