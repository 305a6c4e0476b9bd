/*
 * Turns captured 32-bit pixel frames into what a consumer receives, either cut down to one app's
 * windows or shrunk to the delivery limits. The cropping half first maps the window rectangles
 * into frame pixels, then copies only those pieces onto black. The shrinking half picks a size,
 * averages source blocks into a scratch buffer and calls the consumer before returning. The pixel
 * functions clear their output first, so an empty buffer means the input was refused.
 */
#include "desktop/video/frame_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hv::video {
std::optional<AppRegion> app_region_in_frame(WindowList& system, int64_t window, const ScreenRect& monitor,
                                             uint32_t frame_width, uint32_t frame_height) {
  auto region = window_info(system, window);
  if (!region) return std::nullopt;
  // The box and its pieces go through the same mapping, so they share the frame's pixel
  // coordinates when they are cropped.
  region->box = map_to_frame(region->box, monitor, frame_width, frame_height);
  for (ScreenRect& piece : region->pieces) piece = map_to_frame(piece, monitor, frame_width, frame_height);
  return region;
}

FrameSize crop_app_region(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& box,
                          const std::vector<ScreenRect>& pieces, Bytes& out) {
  // The box may hang off the frame, so it is cut to the frame's edges. Limiting the sides to
  // INT32_MAX first keeps the casts to signed from going negative.
  const ScreenRect clamped{std::max(box.left, 0), std::max(box.top, 0), std::min<int32_t>(box.right, int32_t(std::min<uint32_t>(width, INT32_MAX))),
                           std::min<int32_t>(box.bottom, int32_t(std::min<uint32_t>(height, INT32_MAX)))};
  out.clear();
  if (clamped.empty() || stride < size_t(width) * 4) return {};
  if (clamped.width() < 2 || clamped.height() < 2) return {};
  // Both sides are rounded down to even, so a 101x51 box gives 100x50.
  const uint32_t cw = uint32_t(clamped.width()) & ~1u, ch = uint32_t(clamped.height()) & ~1u;
  out.resize(size_t(cw) * ch * 4);
  // Opaque black: one row made, then copied down.
  const size_t out_row = size_t(cw) * 4;
  for (size_t i = 3; i < out_row; i += 4) out[i] = 255;
  for (uint32_t row = 1; row < ch; ++row) std::memcpy(out.data() + row * out_row, out.data(), out_row);
  // This uses the rounded size, not the clamped box. Cutting pieces to it keeps each copy inside
  // the output when an odd last column or row was dropped.
  const ScreenRect area{clamped.left, clamped.top, clamped.left + int32_t(cw), clamped.top + int32_t(ch)};
  for (const ScreenRect& piece : pieces) {
    const ScreenRect p = intersect(piece, area);
    if (p.empty()) continue;
    const size_t row_len = size_t(p.width()) * 4;
    for (int32_t row = p.top; row < p.bottom; ++row) {
      const size_t from = size_t(row) * stride + size_t(p.left) * 4;
      // If the pixel buffer ends early, the remaining rows of this piece stay black.
      if (from + row_len > pixels.size()) break;
      const size_t to = (size_t(row - clamped.top) * cw + size_t(p.left - clamped.left)) * 4;
      std::memcpy(out.data() + to, pixels.data() + from, row_len);
    }
  }
  return {cw, ch};
}

void downscale_box(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, uint32_t new_width,
                   uint32_t new_height, Bytes& out) {
  out.clear();
  if (!width || !height || !new_width || !new_height || new_width > width || new_height > height) return;
  // The last row needs only its visible bytes, so a buffer without trailing padding is accepted.
  if (stride < size_t(width) * 4 || pixels.size() < size_t(width) * 4 + stride * (height - 1)) return;
  out.resize(size_t(new_width) * new_height * 4);
  // Column spans once per frame size; rows are walked as they come.
  thread_local std::vector<uint32_t> column_start;
  column_start.resize(size_t(new_width) + 1);
  // Neighbouring spans share an edge, so each source column is used exactly once. Shrinking 5
  // columns to 2 gives the edges 0, 2, 5: columns 0-1, then 2-4.
  for (uint32_t x = 0; x <= new_width; ++x) column_start[x] = uint32_t(uint64_t(x) * width / new_width);
  uint8_t* dst = out.data();
  for (uint32_t y = 0; y < new_height; ++y) {
    const uint32_t r0 = uint32_t(uint64_t(y) * height / new_height);
    const uint32_t r1 = std::min(height, std::max(uint32_t(uint64_t(y + 1) * height / new_height), r0 + 1));
    for (uint32_t x = 0; x < new_width; ++x) {
      const uint32_t c0 = column_start[x], c1 = std::max(column_start[x + 1], c0 + 1);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint32_t r = r0; r < r1; ++r) {
        const uint8_t* src = pixels.data() + size_t(r) * stride + size_t(c0) * 4;
        for (uint32_t c = c0; c < c1; ++c, src += 4) {
          sum[0] += src[0];
          sum[1] += src[1];
          sum[2] += src[2];
          sum[3] += src[3];
        }
      }
      const uint64_t n = uint64_t(r1 - r0) * (c1 - c0);
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      for (int k = 0; k < 4; ++k) *dst++ = uint8_t((sum[k] + n / 2) / n);
    }
  }
}

FrameSize delivered_size(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * height;
  if (!width || !height || (width <= kMaxDeliveredSide && height <= kMaxDeliveredSide && pixels <= kMaxDeliveredPixels))
    return {width, height};
  // Area grows with the square of the scale, hence the root for the pixel limit. The smallest of
  // the three ratios meets every limit.
  const double t = std::min({std::sqrt(double(kMaxDeliveredPixels) / double(pixels)), double(kMaxDeliveredSide) / width,
                             double(kMaxDeliveredSide) / height});
  uint64_t nw = width, nh = height;
  if (t < 1) {
    nw = std::min<uint64_t>(width, uint64_t(std::floor(t * width + 0.000001)));
    nh = std::min<uint64_t>(height, uint64_t(std::floor(t * height + 0.000001)));
  }
  // The small amount added before flooring can push a size just over a limit, so this steps the
  // width down and derives the height from it to keep the shape.
  while (nw > kMaxDeliveredSide || nh > kMaxDeliveredSide || nw * nh > kMaxDeliveredPixels) {
    nw = nw < 2 ? 0 : nw - 2;
    nh = nw * height / width;
  }
  return {uint32_t(nw & ~uint64_t(1)), uint32_t(nh & ~uint64_t(1))};
}

void deliver_frame(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride, Bytes& scratch,
                   const CaptureConsumer& consumer) {
  const FrameSize size = delivered_size(width, height);
  // A frame that needs no scaling goes through uncopied with its own stride. So does one whose
  // scaled side would round to zero.
  if (size == FrameSize{width, height} || !size.width || !size.height) {
    consumer(pixels, width, height, uint32_t(stride));
    return;
  }
  downscale_box(pixels, width, height, stride, size.width, size.height, scratch);
  if (!scratch.empty()) consumer(scratch, size.width, size.height, size.width * 4);
}

}  // namespace hv::video
