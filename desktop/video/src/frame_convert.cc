#include "desktop/video/frame_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Built for AVX2 too, chosen at load time: the loops below are written so
// that the compiler vectorises them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define HV_VECTOR_CLONES
#endif

// Y of one row, and the per-pixel Cb', Cr' that the chroma averages (each
// 16..240, so a pair of them reads as one 32-bit word below).
HV_VECTOR_CLONES void row_to_yuv(const RgbRow& in, uint32_t w, uint8_t* __restrict y, uint16_t* __restrict cb,
                                 uint16_t* __restrict cr) {
  const uint8_t* __restrict r = in.r.data();
  const uint8_t* __restrict g = in.g.data();
  const uint8_t* __restrict b = in.b.data();
  for (uint32_t x = 0; x < w; ++x) {
    const int ri = r[x], gi = g[x], bi = b[x];
    y[x] = static_cast<uint8_t>(((66 * ri + 129 * gi + 25 * bi + 128) >> 8) + 16);
    cb[x] = static_cast<uint16_t>(((-38 * ri - 74 * gi + 112 * bi + 128) >> 8) + 128);
    cr[x] = static_cast<uint16_t>(((112 * ri - 94 * gi - 18 * bi + 128) >> 8) + 128);
  }
}

// Each chroma sample is the floored mean of its 2 x 2 block's values.
HV_VECTOR_CLONES void chroma_row(const uint16_t* __restrict top, const uint16_t* __restrict bottom, uint32_t half,
                                 uint8_t* __restrict out) {
  for (uint32_t i = 0; i < half; ++i) {
    uint32_t t, b;
    std::memcpy(&t, top + 2 * i, 4);
    std::memcpy(&b, bottom + 2 * i, 4);
    const uint32_t sum = (t & 0xFFFF) + (t >> 16) + (b & 0xFFFF) + (b >> 16);
    out[i] = static_cast<uint8_t>(std::min<uint32_t>(sum >> 2, 255));
  }
}

// Y of both rows and the Cb, Cr row of the pair.
void emit_pair(const RgbRow& top, const RgbRow& bottom, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
               uint8_t* v) {
  thread_local std::vector<uint16_t> cb0, cr0, cb1, cr1;
  cb0.resize(w);
  cr0.resize(w);
  cb1.resize(w);
  cr1.resize(w);
  row_to_yuv(top, w, y0, cb0.data(), cr0.data());
  row_to_yuv(bottom, w, y1, cb1.data(), cr1.data());
  chroma_row(cb0.data(), cb1.data(), w / 2, u);
  chroma_row(cr0.data(), cr1.data(), w / 2, v);
}

// A source row's pixels as planes.
HV_VECTOR_CLONES void deinterleave(const uint8_t* __restrict p, uint32_t w, RgbRow& row) {
  uint8_t* __restrict r = row.r.data();
  uint8_t* __restrict g = row.g.data();
  uint8_t* __restrict b = row.b.data();
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t px;  // B, G, R, A in memory
    std::memcpy(&px, p + 4 * x, 4);
    b[x] = static_cast<uint8_t>(px);
    g[x] = static_cast<uint8_t>(px >> 8);
    r[x] = static_cast<uint8_t>(px >> 16);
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

// The mean of each 2 x 2 block of two source rows, per channel: blue and red,
// then green and alpha, summed in 16-bit lanes of one word.
HV_VECTOR_CLONES void halve_rows(const uint8_t* __restrict p, uint64_t stride, uint32_t w, RgbRow& row) {
  const uint8_t* __restrict q = p + stride;
  uint8_t* __restrict r = row.r.data();
  uint8_t* __restrict g = row.g.data();
  uint8_t* __restrict b = row.b.data();
  constexpr uint32_t kLanes = 0x00FF00FF;
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, p + 8 * x, 4);
    std::memcpy(&a1, p + 8 * x + 4, 4);
    std::memcpy(&b0, q + 8 * x, 4);
    std::memcpy(&b1, q + 8 * x + 4, 4);
    const uint32_t br = (a0 & kLanes) + (a1 & kLanes) + (b0 & kLanes) + (b1 & kLanes);
    const uint32_t ga = ((a0 >> 8) & kLanes) + ((a1 >> 8) & kLanes) + ((b0 >> 8) & kLanes) + ((b1 >> 8) & kLanes);
    b[x] = static_cast<uint8_t>((br & 0xFFFF) >> 2);
    r[x] = static_cast<uint8_t>(br >> 18);
    g[x] = static_cast<uint8_t>((ga & 0xFFFF) >> 2);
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
    write_i420(w, h, out, [&](uint32_t y, RgbRow& row) { deinterleave(src + y * stride, w, row); });
    return;
  }
  if (f == 2) {
    write_i420(w, h, out, [&](uint32_t y, RgbRow& row) { halve_rows(src + 2 * y * stride, stride, w, row); });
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

HV_VECTOR_CLONES void accumulate(const uint32_t* __restrict row, uint32_t weight, uint32_t w,
                                 uint32_t* __restrict sum) {
  for (uint32_t x = 0; x < w; ++x) sum[x] += weight * row[x];
}

// Rounds the 16.16 sums back to 8 bits.
HV_VECTOR_CLONES void narrow(const uint32_t* __restrict sum, uint32_t w, uint8_t* __restrict out) {
  for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(std::min<uint32_t>((sum[x] + 32768) >> 16, 255));
}

// The taps of one length pair, kept while the sizes stay: a share sends the
// same sizes frame after frame.
struct CachedTaps {
  uint32_t n = 0, m = 0;
  std::vector<AreaTap> taps;

  const std::vector<AreaTap>& get(uint32_t source, uint32_t output) {
    if (source != n || output != m || taps.empty()) {
      taps = area_weights(source, output);
      n = source;
      m = output;
    }
    return taps;
  }
};

void area_convert(const uint8_t* src, uint64_t stride, uint32_t width, uint32_t height, uint32_t w, uint32_t h,
                  I420Frame& out) {
  thread_local CachedTaps across_taps, down_taps;
  const std::vector<AreaTap>& across = across_taps.get(width, w);
  const std::vector<AreaTap>& down = down_taps.get(height, h);
  // A few source rows, in order, and the buffers of rows done with: both
  // kept across frames, so a frame of the same size allocates nothing.
  thread_local std::vector<FilteredRow> rows, spare;
  for (FilteredRow& row : rows) spare.push_back(std::move(row));
  rows.clear();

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
    size_t done = 0;
    while (done < rows.size() && rows[done].source < t.first) spare.push_back(std::move(rows[done++]));
    rows.erase(rows.begin(), rows.begin() + ptrdiff_t(done));
    const uint32_t end = t.first + static_cast<uint32_t>(t.weights.size());
    for (uint32_t sy = rows.empty() ? t.first : rows.back().source + 1; sy < end; ++sy) filter(sy);
    thread_local std::vector<uint32_t> sr, sg, sb;
    sr.assign(w, 0);
    sg.assign(w, 0);
    sb.assign(w, 0);
    for (size_t i = 0; i < t.weights.size(); ++i) {
      accumulate(rows[i].r.data(), t.weights[i], w, sr.data());
      accumulate(rows[i].g.data(), t.weights[i], w, sg.data());
      accumulate(rows[i].b.data(), t.weights[i], w, sb.data());
    }
    narrow(sr.data(), w, result.r.data());
    narrow(sg.data(), w, result.g.data());
    narrow(sb.data(), w, result.b.data());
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
