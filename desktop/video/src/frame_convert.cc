#include "desktop/video/frame_convert.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "desktop/video/src/area_weights.h"

namespace hv::video {
namespace {

constexpr uint64_t kMaxSide = 65536;
constexpr size_t kMaxTaps = 255;

uint32_t even(uint64_t v) { return static_cast<uint32_t>(v & ~uint64_t{1}); }

uint32_t output_side(uint64_t limit, uint64_t source) {
  return limit < 2 ? 2 : even(std::min(limit, std::max<uint64_t>(source, 2)));
}

// One output row's colour, one plane per channel.
struct RgbRow {
  std::vector<uint8_t> r, g, b;
  void resize(size_t n) {
    r.resize(n);
    g.resize(n);
    b.resize(n);
  }
};

// Y of both rows and the Cb, Cr row of the pair: each chroma sample is the
// floored mean of the four per-pixel values.
void emit_pair(const RgbRow& top, const RgbRow& bottom, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
               uint8_t* v) {
  auto luma = [](int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
  auto cb = [](int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; };
  auto cr = [](int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; };
  for (uint32_t x = 0; x < w; ++x) {
    y0[x] = luma(top.r[x], top.g[x], top.b[x]);
    y1[x] = luma(bottom.r[x], bottom.g[x], bottom.b[x]);
  }
  for (uint32_t i = 0; i < w / 2; ++i) {
    const uint32_t a = 2 * i, b = 2 * i + 1;
    const int su = cb(top.r[a], top.g[a], top.b[a]) + cb(top.r[b], top.g[b], top.b[b]) +
                   cb(bottom.r[a], bottom.g[a], bottom.b[a]) + cb(bottom.r[b], bottom.g[b], bottom.b[b]);
    const int sv = cr(top.r[a], top.g[a], top.b[a]) + cr(top.r[b], top.g[b], top.b[b]) +
                   cr(bottom.r[a], bottom.g[a], bottom.b[a]) + cr(bottom.r[b], bottom.g[b], bottom.b[b]);
    u[i] = static_cast<uint8_t>(std::clamp(su >> 2, 0, 255));
    v[i] = static_cast<uint8_t>(std::clamp(sv >> 2, 0, 255));
  }
}

// Fills `out` row pair by row pair from a producer of output rows.
template <class RowFn>
void write_i420(uint32_t w, uint32_t h, I420Frame& out, RowFn&& row) {
  if (out.width != w || out.height != h || out.planes.size() != out.byte_len()) out = i420_black_frame(w, h);
  thread_local RgbRow top, bottom;
  top.resize(w);
  bottom.resize(w);
  for (uint32_t j = 0; j < h / 2; ++j) {
    row(2 * j, top);
    row(2 * j + 1, bottom);
    emit_pair(top, bottom, w, out.y() + size_t{2 * j} * w, out.y() + size_t{2 * j + 1} * w,
              out.u() + size_t{j} * (w / 2), out.v() + size_t{j} * (w / 2));
  }
}

// floor(s / d) for s <= 255 d by one multiply: exact while d < 4104.
struct Divider {
  uint32_t d;
  uint64_t m;
  explicit Divider(uint32_t divisor) : d(divisor), m(((uint64_t{1} << 32) + divisor - 1) / divisor) {}
  uint8_t operator()(uint32_t s) const {
    return static_cast<uint8_t>(d < 4104 ? (s * m) >> 32 : s / d);
  }
};

void box_convert(const uint8_t* src, uint64_t stride, uint32_t f, uint32_t w, uint32_t h, I420Frame& out) {
  if (f == 1) {
    write_i420(w, h, out, [&](uint32_t y, RgbRow& row) {
      const uint8_t* p = src + y * stride;
      for (uint32_t x = 0; x < w; ++x) {
        row.b[x] = p[4 * x];
        row.g[x] = p[4 * x + 1];
        row.r[x] = p[4 * x + 2];
      }
    });
    return;
  }
  const Divider div(f * f);
  thread_local std::vector<uint32_t> sr, sg, sb;
  sr.assign(w, 0);
  sg.assign(w, 0);
  sb.assign(w, 0);
  write_i420(w, h, out, [&](uint32_t y, RgbRow& row) {
    std::fill(sr.begin(), sr.end(), 0u);
    std::fill(sg.begin(), sg.end(), 0u);
    std::fill(sb.begin(), sb.end(), 0u);
    for (uint32_t dy = 0; dy < f; ++dy) {
      const uint8_t* p = src + (uint64_t{y} * f + dy) * stride;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* q = p + size_t{4} * f * x;
        uint32_t b = 0, g = 0, r = 0;
        for (uint32_t dx = 0; dx < f; ++dx) {
          b += q[4 * dx];
          g += q[4 * dx + 1];
          r += q[4 * dx + 2];
        }
        sb[x] += b;
        sg[x] += g;
        sr[x] += r;
      }
    }
    for (uint32_t x = 0; x < w; ++x) {
      row.r[x] = div(sr[x]);
      row.g[x] = div(sg[x]);
      row.b[x] = div(sb[x]);
    }
  });
}

// One source row filtered across: per output column and channel the
// weighted sum, unrounded (at most 256 x 255).
struct FilteredRow {
  uint32_t source = 0;
  std::vector<uint32_t> r, g, b;
};

void area_convert(const uint8_t* src, uint64_t stride, uint32_t width, uint32_t height, uint32_t w, uint32_t h,
                  I420Frame& out) {
  const std::vector<AreaTap> across = area_weights(width, w);
  const std::vector<AreaTap> down = area_weights(height, h);
  std::deque<FilteredRow> rows;  // a few source rows, in order
  std::vector<FilteredRow> spare;

  auto filter = [&](uint32_t sy) {
    FilteredRow row;
    if (!spare.empty()) {
      row = std::move(spare.back());
      spare.pop_back();
    }
    row.source = sy;
    row.r.resize(w);
    row.g.resize(w);
    row.b.resize(w);
    const uint8_t* p = src + uint64_t{sy} * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const AreaTap& t = across[x];
      const uint8_t* q = p + size_t{4} * t.first;
      uint32_t b = 0, g = 0, r = 0;
      for (size_t i = 0; i < t.weights.size(); ++i) {
        b += uint32_t{t.weights[i]} * q[4 * i];
        g += uint32_t{t.weights[i]} * q[4 * i + 1];
        r += uint32_t{t.weights[i]} * q[4 * i + 2];
      }
      row.r[x] = r;
      row.g[x] = g;
      row.b[x] = b;
    }
    rows.push_back(std::move(row));
  };

  write_i420(w, h, out, [&](uint32_t y, RgbRow& result) {
    const AreaTap& t = down[y];
    while (!rows.empty() && rows.front().source < t.first) {
      spare.push_back(std::move(rows.front()));
      rows.pop_front();
    }
    const uint32_t end = t.first + static_cast<uint32_t>(t.weights.size());
    for (uint32_t sy = rows.empty() ? t.first : rows.back().source + 1; sy < end; ++sy) filter(sy);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t r = 0, g = 0, b = 0;
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const FilteredRow& row = rows[i];
        r += t.weights[i] * row.r[x];
        g += t.weights[i] * row.g[x];
        b += t.weights[i] * row.b[x];
      }
      result.r[x] = static_cast<uint8_t>(std::min<uint32_t>((r + 32768) >> 16, 255));
      result.g[x] = static_cast<uint8_t>(std::min<uint32_t>((g + 32768) >> 16, 255));
      result.b[x] = static_cast<uint8_t>(std::min<uint32_t>((b + 32768) >> 16, 255));
    }
  });
}

}  // namespace

std::vector<AreaTap> area_weights(uint32_t n, uint32_t m) {
  std::vector<AreaTap> taps(m);
  const double s = static_cast<double>(n) / m;
  for (uint32_t k = 0; k < m; ++k) {
    const double left = k * s, right = std::min((k + 1) * s, static_cast<double>(n));
    const auto a = static_cast<uint32_t>(std::floor(left));
    const uint32_t e =
        std::max(a + 1, static_cast<uint32_t>(std::min(std::ceil(right), static_cast<double>(n))));
    AreaTap& t = taps[k];
    t.first = a;
    for (uint32_t i = a; i < e && t.weights.size() < kMaxTaps; ++i) {
      const double overlap = std::max(0.0, std::min(i + 1.0, right) - std::max(static_cast<double>(i), left));
      t.weights.push_back(static_cast<uint16_t>(std::clamp(std::round(overlap / s * 256), 0.0, 65535.0)));
    }
    int sum = 0;
    size_t largest = 0;
    for (size_t i = 0; i < t.weights.size(); ++i) {
      sum += t.weights[i];
      if (t.weights[i] >= t.weights[largest]) largest = i;
    }
    t.weights[largest] = static_cast<uint16_t>(std::max(0, t.weights[largest] + 256 - sum));
  }
  return taps;
}

bool video_frame_convert(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride, uint64_t tw,
                         uint64_t th, I420Frame& out) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || stride < 4 * width) return false;
  // stride x (height - 1) stays far below 2^64: stride must fit in the buffer first.
  if (height > 1 && stride > pixels.size()) return false;
  if (pixels.size() < stride * (height - 1) + 4 * width) return false;

  const uint32_t ow = output_side(tw, width), oh = output_side(th, height);
  const uint8_t* src = pixels.data();
  if (ow >= even(width) && oh >= even(height)) {
    if (even(width) == 0 || even(height) == 0) return false;
    box_convert(src, stride, 1, even(width), even(height), out);
    return true;
  }
  const auto f = static_cast<uint32_t>(width / ow);
  if (f >= 2 && even(width / f) == ow && even(height / f) == oh) {
    box_convert(src, stride, f, ow, oh, out);
    return true;
  }
  area_convert(src, stride, static_cast<uint32_t>(width), static_cast<uint32_t>(height), ow, oh, out);
  return true;
}

}  // namespace hv::video
