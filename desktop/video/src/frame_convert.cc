#include "desktop/video/frame_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "desktop/video/bt601_rows.h"
#include "desktop/video/src/area_weights.h"

namespace hv::video {
namespace {

constexpr uint64_t kMaxSide = 65536;
constexpr size_t kMaxTaps = 255;

uint32_t even(uint64_t v) { return static_cast<uint32_t>(v & ~uint64_t{1}); }

uint32_t output_side(uint64_t limit, uint64_t source) {
  return limit < 2 ? 2 : even(std::min(limit, std::max<uint64_t>(source, 2)));
}

// Built for AVX2 too, chosen at load time: the loops below are written so
// that the compiler vectorises them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define HV_VECTOR_CLONES
#endif

// Fills `out` row pair by row pair from a producer of output rows: given
// the row's index and a buffer of 4 x w bytes, it returns the row's BGRA
// pixels (in the buffer, or in the source when they need no work).
template <class RowFn>
void write_i420(uint32_t w, uint32_t h, I420Frame& out, RowFn&& row) {
  if (out.width != w || out.height != h || out.planes.size() != out.byte_len()) out = i420_black_frame(w, h);
  thread_local std::vector<uint8_t> top, bottom;
  top.resize(size_t{4} * w);
  bottom.resize(size_t{4} * w);
  for (uint32_t j = 0; j < h / 2; ++j) {
    const uint8_t* t = row(2 * j, top.data());
    const uint8_t* b = row(2 * j + 1, bottom.data());
    bt601_row_pair(t, b, w / 2, PixelOrder::kBgra, out.y() + size_t{2 * j} * w, out.y() + size_t{2 * j + 1} * w,
                   out.u() + size_t{j} * (w / 2), out.v() + size_t{j} * (w / 2));
  }
}

// The mean of each 2 x 2 block of two source rows, per channel: blue and red,
// then green and alpha, summed in 16-bit lanes of one word.
void halve_rows(const uint8_t* p, uint64_t stride, uint32_t w, uint8_t* out) {
  const uint8_t* q = p + stride;
  uint32_t x = 0;
#if defined(__SSE2__)
  // Four blocks a step: the left and the right pixels of each pair apart.
  const __m128i low_bytes = _mm_set1_epi16(0xFF);
  auto load = [](const uint8_t* at) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))); };
  for (; x + 4 <= w; x += 4) {
    const __m128 p0 = load(p + 8 * x), p1 = load(p + 8 * x + 16), q0 = load(q + 8 * x), q1 = load(q + 8 * x + 16);
    const __m128i pl = _mm_castps_si128(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i pr = _mm_castps_si128(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i ql = _mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i qr = _mm_castps_si128(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i br = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(pl, low_bytes), _mm_and_si128(pr, low_bytes)),
                                     _mm_add_epi16(_mm_and_si128(ql, low_bytes), _mm_and_si128(qr, low_bytes)));
    const __m128i ga = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(pl, 8), _mm_srli_epi16(pr, 8)),
                                     _mm_add_epi16(_mm_srli_epi16(ql, 8), _mm_srli_epi16(qr, 8)));
    const __m128i px = _mm_or_si128(_mm_srli_epi16(br, 2), _mm_slli_epi16(_mm_srli_epi16(ga, 2), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), px);
  }
#endif
  constexpr uint32_t kLanes = 0x00FF00FF;
  for (; x < w; ++x) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, p + 8 * x, 4);
    std::memcpy(&a1, p + 8 * x + 4, 4);
    std::memcpy(&b0, q + 8 * x, 4);
    std::memcpy(&b1, q + 8 * x + 4, 4);
    const uint32_t br = (a0 & kLanes) + (a1 & kLanes) + (b0 & kLanes) + (b1 & kLanes);
    const uint32_t ga = ((a0 >> 8) & kLanes) + ((a1 >> 8) & kLanes) + ((b0 >> 8) & kLanes) + ((b1 >> 8) & kLanes);
    const uint32_t px = ((br >> 2) & kLanes) | (((ga >> 2) & kLanes) << 8);
    std::memcpy(out + 4 * x, &px, 4);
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
    write_i420(w, h, out, [&](uint32_t y, uint8_t*) { return src + y * stride; });
    return;
  }
  if (f == 2) {
    write_i420(w, h, out, [&](uint32_t y, uint8_t* row) {
      halve_rows(src + 2 * y * stride, stride, w, row);
      return row;
    });
    return;
  }
  const Divider div(f * f);
  thread_local std::vector<uint32_t> sr, sg, sb;
  sr.assign(w, 0);
  sg.assign(w, 0);
  sb.assign(w, 0);
  write_i420(w, h, out, [&](uint32_t y, uint8_t* row) {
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
      row[4 * x] = div(sb[x]);
      row[4 * x + 1] = div(sg[x]);
      row[4 * x + 2] = div(sr[x]);
    }
    return const_cast<const uint8_t*>(row);
  });
}

// One source row filtered across: per output column the weighted sums of
// blue, green, red and alpha, unrounded (at most 256 x 255 each).
struct FilteredRow {
  uint32_t source = 0;
  std::vector<uint32_t> sums;
};

HV_VECTOR_CLONES void weigh(const uint32_t* __restrict row, uint32_t weight, size_t n, uint32_t* __restrict sum) {
  for (size_t x = 0; x < n; ++x) sum[x] = weight * row[x];
}

HV_VECTOR_CLONES void accumulate(const uint32_t* __restrict row, uint32_t weight, size_t n,
                                 uint32_t* __restrict sum) {
  for (size_t x = 0; x < n; ++x) sum[x] += weight * row[x];
}

// The last row's share added and the 16.16 sums rounded back to 8 bits.
HV_VECTOR_CLONES void finish(const uint32_t* __restrict sum, const uint32_t* __restrict row, uint32_t weight,
                             size_t n, uint8_t* __restrict out) {
  for (size_t x = 0; x < n; ++x) {
    out[x] = static_cast<uint8_t>(std::min<uint32_t>((sum[x] + weight * row[x] + 32768) >> 16, 255));
  }
}

HV_VECTOR_CLONES void finish_one(const uint32_t* __restrict row, uint32_t weight, size_t n,
                                 uint8_t* __restrict out) {
  for (size_t x = 0; x < n; ++x) {
    out[x] = static_cast<uint8_t>(std::min<uint32_t>((weight * row[x] + 32768) >> 16, 255));
  }
}

// The taps across, each widened to the same even count of weights (zeros
// where the cell ends) and moved left where it would run past the row, so
// that a row filters with one fixed loop. `pairs` holds the weights two to
// a 32-bit word, each word four times over (a 128-bit register's worth),
// `count` / 2 of them per output column.
struct EvenTaps {
  uint32_t count = 0;  // 0: the source is too narrow, filter tap by tap
  std::vector<uint32_t> start;
  std::vector<uint32_t> pairs;
};

EvenTaps even_taps(const std::vector<AreaTap>& taps, uint32_t n) {
  EvenTaps e;
  size_t longest = 0;
  for (const AreaTap& t : taps) longest = std::max(longest, t.weights.size());
  const auto count = static_cast<uint32_t>((longest + 1) & ~size_t{1});
  if (count > n) return e;
  e.count = count;
  e.start.resize(taps.size());
  e.pairs.assign(taps.size() * count * 2, 0);
  for (size_t x = 0; x < taps.size(); ++x) {
    const AreaTap& t = taps[x];
    const uint32_t start = std::min(t.first, n - count);
    e.start[x] = start;
    for (size_t i = 0; i < t.weights.size(); ++i) {
      const size_t at = t.first - start + i;
      for (size_t k = 0; k < 4; ++k) {
        e.pairs[(x * count / 2 + at / 2) * 4 + k] |= uint32_t{t.weights[i]} << (16 * (at % 2));
      }
    }
  }
  return e;
}

void filter_tap_by_tap(const uint8_t* p, const std::vector<AreaTap>& across, uint32_t* sums) {
  for (size_t x = 0; x < across.size(); ++x) {
    const AreaTap& t = across[x];
    const uint8_t* q = p + size_t{4} * t.first;
    uint32_t c[4] = {};
    for (size_t i = 0; i < t.weights.size(); ++i) {
      for (int k = 0; k < 4; ++k) c[k] += uint32_t{t.weights[i]} * q[4 * i + k];
    }
    std::memcpy(sums + 4 * x, c, sizeof c);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two output columns a step in 256-bit registers (w is even): each 128-bit
// half pairs up one column's pixels with a byte shuffle.
template <uint32_t kHalf>
__attribute__((target("avx2"))) void filter_even_avx2(const uint8_t* p, const EvenTaps& e, size_t w,
                                                      uint32_t* sums) {
  const uint32_t half = kHalf != 0 ? kHalf : e.count / 2;
  const __m256i pair_up = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const auto* weights = reinterpret_cast<const __m128i*>(e.pairs.data());
  for (size_t x = 0; x < w; x += 2) {
    const uint8_t* q0 = p + size_t{4} * e.start[x];
    const uint8_t* q1 = p + size_t{4} * e.start[x + 1];
    const __m128i* w0 = weights + x * half;
    const __m128i* w1 = w0 + half;
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t i = 0; i < half; ++i) {
      const __m256i two = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + 8 * i))),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q1 + 8 * i)), 1);
      const __m256i wt = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(w0 + i)),
                                                 _mm_loadu_si128(w1 + i), 1);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(two, pair_up), wt));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * x), acc);
  }
}
#endif

template <uint32_t kHalf>
void filter_even(const uint8_t* p, const EvenTaps& e, size_t w, uint32_t* sums) {
  const uint32_t half = kHalf != 0 ? kHalf : e.count / 2;
#if defined(__x86_64__) && defined(__GNUC__)
  if (bt601_avx2_enabled()) {
    filter_even_avx2<kHalf>(p, e, w, sums);
    return;
  }
#endif
#if defined(__SSE2__)
  // Two pixels' channels paired up (B0 B1 G0 G1 R0 R1 A0 A1) and multiplied
  // with their two weights: one multiply-add gives all four channels.
  const __m128i zero = _mm_setzero_si128();
  const auto* weights = reinterpret_cast<const __m128i*>(e.pairs.data());
  for (size_t x = 0; x < w; ++x) {
    const uint8_t* q = p + size_t{4} * e.start[x];
    const __m128i* pw = weights + x * half;
    __m128i acc = zero;
    for (uint32_t i = 0; i < half; ++i) {
      const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 8 * i));
      const __m128i paired = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_si128(two, 4)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(paired, _mm_loadu_si128(pw + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), acc);
  }
#else
  for (size_t x = 0; x < w; ++x) {
    const uint8_t* q = p + size_t{4} * e.start[x];
    uint32_t c[4] = {};
    for (uint32_t i = 0; i < 2 * half; ++i) {
      const uint32_t weight = (e.pairs[(x * half + i / 2) * 4] >> (16 * (i % 2))) & 0xFFFF;
      for (int k = 0; k < 4; ++k) c[k] += weight * q[4 * i + k];
    }
    std::memcpy(sums + 4 * x, c, sizeof c);
  }
#endif
}

// The taps of one length pair, kept while the sizes stay: a share sends the
// same sizes frame after frame.
struct CachedTaps {
  uint32_t n = 0, m = 0;
  std::vector<AreaTap> taps;
  EvenTaps even;

  const std::vector<AreaTap>& get(uint32_t source, uint32_t output) {
    if (source != n || output != m || taps.empty()) {
      taps = area_weights(source, output);
      even = even_taps(taps, source);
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
  const EvenTaps& even = across_taps.even;
  const std::vector<AreaTap>& down = down_taps.get(height, h);
  const size_t lanes = size_t{4} * w;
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
    row.sums.resize(lanes);
    const uint8_t* p = src + uint64_t{sy} * stride;
    if (even.count == 2) {
      filter_even<1>(p, even, w, row.sums.data());
    } else if (even.count == 4) {
      filter_even<2>(p, even, w, row.sums.data());
    } else if (even.count != 0) {
      filter_even<0>(p, even, w, row.sums.data());
    } else {
      filter_tap_by_tap(p, across, row.sums.data());
    }
    rows.push_back(std::move(row));
  };

  write_i420(w, h, out, [&](uint32_t y, uint8_t* result) {
    const AreaTap& t = down[y];
    size_t done = 0;
    while (done < rows.size() && rows[done].source < t.first) spare.push_back(std::move(rows[done++]));
    rows.erase(rows.begin(), rows.begin() + ptrdiff_t(done));
    const uint32_t end = t.first + static_cast<uint32_t>(t.weights.size());
    for (uint32_t sy = rows.empty() ? t.first : rows.back().source + 1; sy < end; ++sy) filter(sy);
    const size_t last = t.weights.size() - 1;
    if (last == 0) {
      finish_one(rows[0].sums.data(), t.weights[0], lanes, result);
      return const_cast<const uint8_t*>(result);
    }
    thread_local std::vector<uint32_t> sum;
    sum.resize(lanes);
    weigh(rows[0].sums.data(), t.weights[0], lanes, sum.data());
    for (size_t i = 1; i < last; ++i) accumulate(rows[i].sums.data(), t.weights[i], lanes, sum.data());
    finish(sum.data(), rows[last].sums.data(), t.weights[last], lanes, result);
    return const_cast<const uint8_t*>(result);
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
