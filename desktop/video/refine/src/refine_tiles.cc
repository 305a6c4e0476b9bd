/*
 * Cuts the tiles that are ready into lossless PNG pieces and packs them into message bodies.
 * refine_build_tiles walks the ready tiles in order, takes each piece's pixels from the captured
 * frame, scaled when the encoded size differs, and splits a piece whose PNG is too large.
 * MessagePacker gathers the pieces and starts a new body when one is full. Nothing here checks the
 * frame against the tile hashes, so the caller must pass the picture they were made from.
 */
#include "desktop/video/refine/src/refine_tiles.h"

#include <algorithm>
#include <cmath>

#include "base/byte_writer.h"

namespace hv::video {

namespace {

struct Rect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

void put_rgb(uint8_t* out, const uint8_t* bgra) {
  out[0] = bgra[2];
  out[1] = bgra[1];
  out[2] = bgra[0];
}

// Packs pieces into bodies of at most `body_limit` bytes and 255 pieces.
class MessagePacker {
 public:
  MessagePacker(const RefineState& s, size_t body_limit) : s_(s), body_limit_(body_limit) {}

  void add(const Rect& r, const Bytes& png) {
    const size_t piece_len = kRefinePieceHeaderLen + png.size();
    // A body is closed before the piece that would overfill it. refine_build_tiles adds only
    // pieces that fit an empty body, so a newly opened one needs no second check.
    if (!open_.empty() && (pieces_ == kRefineMaxPieces || open_.size() + piece_len > body_limit_)) close();
    if (open_.empty()) {
      open_ = refine_message_header(body_limit_, s_.generation, s_.frame_id.value_or(0),
                                    static_cast<uint16_t>(s_.geometry.dst_w),
                                    static_cast<uint16_t>(s_.geometry.dst_h));
    }
    ByteWriter w(open_);
    w.write_u16_le(static_cast<uint16_t>(r.x));
    w.write_u16_le(static_cast<uint16_t>(r.y));
    w.write_u8(static_cast<uint8_t>(r.w));
    w.write_u8(static_cast<uint8_t>(r.h));
    w.write_u16_le(static_cast<uint16_t>(png.size()));
    w.write(png);
    ++pieces_;
  }

  std::vector<Bytes> finish() {
    close();
    return std::move(done_);
  }

 private:
  void close() {
    if (open_.empty()) return;
    if (pieces_ > 0) {
      // The piece count is the last of the 13 header bytes (1 + 1 + 2 + 4 + 2 + 2 + 1), written as
      // 0 at opening because it wasn't known yet.
      open_[12] = pieces_;
      done_.push_back(std::move(open_));
    }
    // A moved-from buffer has no promised content; clearing it makes an empty open_ mean "no open
    // body" again.
    open_.clear();
    pieces_ = 0;
  }

  const RefineState& s_;
  const size_t body_limit_;
  Bytes open_;  // the body being filled; empty when none is open (a header is never empty)
  uint8_t pieces_ = 0;
  std::vector<Bytes> done_;
};

}  // namespace

Bytes refine_message_header(size_t capacity, uint16_t generation, uint32_t frame_id, uint16_t width,
                            uint16_t height) {
  Bytes out;
  out.reserve(std::max(capacity, kRefineMessageHeaderLen));
  ByteWriter w(out);
  w.write_u8(1);
  w.write_u8(0);
  w.write_u16_le(generation);
  w.write_u32_le(frame_id);
  w.write_u16_le(width);
  w.write_u16_le(height);
  w.write_u8(0);
  return out;
}

Bytes refine_piece_pixels(BgraView frame, const RefineGeometry& g, uint32_t px, uint32_t py, uint32_t w, uint32_t h) {
  // Zero-filled, so a pixel that lies outside the frame buffer comes out black.
  Bytes rgb(size_t{w} * h * 3, 0);
  const auto pixel_at = [&frame](uint64_t sx, uint64_t sy) -> const uint8_t* {
    const uint64_t at = sy * frame.stride + sx * 4;
    if (frame.stride != 0 && sy > (frame.pixels.size() / frame.stride)) return nullptr;
    return at + 4 <= frame.pixels.size() ? frame.pixels.data() + at : nullptr;
  };
  if (g.src_w == g.dst_w && g.src_h == g.dst_h) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (const uint8_t* p = pixel_at(g.x + px + x, g.y + py + y)) put_rgb(&rgb[(size_t{y} * w + x) * 3], p);
      }
    }
    return rgb;
  }
  if (g.dst_w == 0 || g.dst_h == 0) return rgb;
  const double sx = static_cast<double>(g.src_w) / g.dst_w, sy = static_cast<double>(g.src_h) / g.dst_h;
  const double src_w = static_cast<double>(g.src_w), src_h = static_cast<double>(g.src_h);
  for (uint32_t y = 0; y < h; ++y) {
    // Each output pixel is the average of the source pixels it covers, weighted by overlap. From
    // 1920 to 1280 wide, sx is 1.5 and output column 1 covers 1.5 to 3.0: half of source column 1
    // and all of column 2. The ends are held to the source size so that rounding can't reach past
    // the encoded area.
    const double y0 = std::min(double(py + y) * sy, src_h), y1 = std::min(double(py + y + 1) * sy, src_h);
    for (uint32_t x = 0; x < w; ++x) {
      const double x0 = std::min(double(px + x) * sx, src_w), x1 = std::min(double(px + x + 1) * sx, src_w);
      double sum[3] = {0, 0, 0}, weight = 0;
      for (auto cy = static_cast<uint64_t>(y0); double(cy) < y1; ++cy) {
        const double wy = std::min(y1, double(cy + 1)) - std::max(y0, double(cy));
        for (auto cx = static_cast<uint64_t>(x0); double(cx) < x1; ++cx) {
          const uint8_t* p = pixel_at(g.x + cx, g.y + cy);
          if (p == nullptr) continue;
          const double wt = wy * (std::min(x1, double(cx + 1)) - std::max(x0, double(cx)));
          sum[0] += wt * p[2];
          sum[1] += wt * p[1];
          sum[2] += wt * p[0];
          weight += wt;
        }
      }
      uint8_t* out = &rgb[(size_t{y} * w + x) * 3];
      for (int k = 0; k < 3; ++k) {
        // The floor under the weight avoids 0 / 0 when no covered pixel was inside the buffer.
        out[k] = static_cast<uint8_t>(std::clamp(std::round(sum[k] / std::max(weight, 1e-9)), 0.0, 255.0));
      }
    }
  }
  return rgb;
}

std::vector<Bytes> refine_build_tiles(RefineState& s, Clock::TimePoint now, uint64_t budget, size_t max_message,
                                      BgraView frame) {
  if (!s.active || !s.frame_id) return {};
  const size_t overhead = kRefineMediaHeaderLen + kRefineMessageHeaderLen;
  // Held at 0 so that the subtraction can't wrap; no piece fits then.
  const size_t piece_budget = max_message > overhead ? max_message - overhead : 0;
  const uint32_t sub = piece_budget < 4000 ? 32 : 64;
  const uint32_t columns = refine_columns(s.geometry);
  MessagePacker packer(s, piece_budget + kRefineMessageHeaderLen);
  uint64_t used = 0;
  for (const uint32_t t : refine_ready_tiles(s, now)) {
    // Tested between tiles only: a tile begun under the budget is finished, so `used` can end
    // above it.
    if (used >= budget) break;
    const uint32_t x0 = kRefineTile * (t % columns), y0 = kRefineTile * (t / columns);
    // Edge tiles are cut to the picture: at height 1080 the row starting at 1024 is 56 high.
    const uint32_t tw = std::min(kRefineTile, s.geometry.dst_w - x0), th = std::min(kRefineTile, s.geometry.dst_h - y0);
    std::vector<Rect> stack;
    // Pushed last to first, so the pieces come out in reading order.
    for (uint32_t y = 0; y < th; y += sub) {
      for (uint32_t x = 0; x < tw; x += sub) stack.push_back({x0 + x, y0 + y, std::min(sub, tw - x), std::min(sub, th - y)});
    }
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      const Rect r = stack.back();
      stack.pop_back();
      const Bytes png = refine_png_encode(refine_piece_pixels(frame, s.geometry, r.x, r.y, r.w, r.h), r.w, r.h);
      if (png.empty()) continue;
      if (png.size() + kRefinePieceHeaderLen > piece_budget) {
        if (r.w <= 16 && r.h <= 16) continue;  // cannot be made small enough
        // The first half takes the odd pixel: 33 gives 17 and 16. A side of 1 gives 1 and 0, and
        // the empty quarters are dropped below. The bottom right quarter is pushed first so that
        // the stack returns them in reading order.
        const uint32_t lw = (r.w + 1) / 2, th2 = (r.h + 1) / 2;
        const Rect quads[4] = {{r.x + lw, r.y + th2, r.w - lw, r.h - th2},
                               {r.x, r.y + th2, lw, r.h - th2},
                               {r.x + lw, r.y, r.w - lw, th2},
                               {r.x, r.y, lw, th2}};
        for (const Rect& q : quads) {
          if (q.w > 0 && q.h > 0) stack.push_back(q);
        }
        continue;
      }
      packer.add(r, png);
      used += png.size() + kRefinePieceHeaderLen;
    }
    // Goes from 0 to 1 to 2 and stays there until refine_track_damage sets it back to 0.
    s.tile_state[t] = s.tile_state[t] == 0 ? 1 : 2;
    s.sent_at[t] = now;
    ++s.tiles_sent;
  }
  std::vector<Bytes> bodies = packer.finish();
  for (const Bytes& b : bodies) s.bytes_sent += b.size();
  return bodies;
}

}  // namespace hv::video
