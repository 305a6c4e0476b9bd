/*
 * Converts rows of 4-byte pixels to 8-bit BT.601 luma and chroma with integer arithmetic. Each row
 * function hands one running index from the AVX2 loop to the SSE2 loop to a scalar loop, so each
 * loop takes up where the one before stopped and a row of any length gets finished. The three
 * paths must give identical bytes, so a change to a coefficient, the rounding or the averaging has
 * to be made in both the scalar formulas and the weight tables. The only shared state is the AVX2
 * switch; the fourth byte of a pixel never affects a result.
 */
#include "desktop/video/bt601_rows.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace hv::video {
namespace {

struct Rgb {
  int r, g, b;
};

Rgb rgb_at(const uint8_t* p, PixelOrder order) {
  return order == PixelOrder::kBgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

// The coefficients add up to 220, so the result stays in 16..235: white gives (220 * 255 + 128) >>
// 8 = 219, plus 16 is 235. No clamp is needed.
uint8_t luma(Rgb c) { return static_cast<uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); }
// Both chroma formulas stay in 16..240, and grey gives 128 because the coefficients add up to 0.
// The right shift of a negative sum rounds down, which the vector code repeats with an arithmetic
// shift.
int cb_of(Rgb c) { return ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128; }
int cr_of(Rgb c) { return ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128; }

#if defined(__SSE2__)

// A pixel's bytes 0 and 2 and its byte 1 in 16-bit lanes, so that one
// multiply-add per pair gives each pixel's weighted sum in a 32-bit lane.
struct Weights {
  __m128i outer, green, bias;
};

// Going through uint16_t keeps the sign bits of a negative low weight such as -38 out of the high
// half.
int32_t lanes(int low, int high) {
  return static_cast<int32_t>((uint32_t{static_cast<uint16_t>(high)} << 16) | static_cast<uint16_t>(low));
}

// The bias folds in the rounding and the offset: ((v + 128) >> 8) + k is
// (v + 128 + 256 k) >> 8.
Weights weights(int r, int g, int b, int offset, PixelOrder order) {
  // Pixel order matters only here: bytes 0 and 2 swap their weights, while green is byte 1 in both
  // orders. The zero beside green's weight cancels byte 3.
  const int32_t outer = order == PixelOrder::kBgra ? lanes(b, r) : lanes(r, b);
  // For luma the bias is 128 + 256 * 16 = 4224, so white gives (56100 + 4224) >> 8 = 235, the same
  // as the scalar formula.
  return {_mm_set1_epi32(outer), _mm_set1_epi32(lanes(g, 0)), _mm_set1_epi32(128 + 256 * offset)};
}

Weights luma_weights(PixelOrder o) { return weights(66, 129, 25, 16, o); }
Weights cb_weights(PixelOrder o) { return weights(-38, -74, 112, 128, o); }
Weights cr_weights(PixelOrder o) { return weights(112, -94, -18, 128, o); }

// Four pixels' values, one per 32-bit lane.
inline __m128i apply(__m128i px, const Weights& w) {
  const __m128i outer = _mm_and_si128(px, _mm_set1_epi16(0xFF));
  const __m128i green = _mm_srli_epi16(px, 8);
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(outer, w.outer), _mm_madd_epi16(green, w.green));
  return _mm_srai_epi32(_mm_add_epi32(sum, w.bias), 8);
}

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight 32-bit values (each 0..255) as eight bytes.
inline void store8(uint8_t* out, __m128i a, __m128i b) {
  // Both packs saturate, which changes nothing while the values are within 0..255. Only the low
  // eight bytes are written, so the output needs no spare room.
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Pixels 0 and 2 of a and of b: the left pixel of each pair.
inline __m128i left_pixels(__m128i a, __m128i b) {
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                            _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Sums of lanes 0 + 1 and 2 + 3 of a, then of b.
inline __m128i pair_sums(__m128i a, __m128i b) {
  // The shift drops lane 1 onto lane 0 and lane 3 onto lane 2. Lanes 1 and 3 then hold leftovers,
  // which the shuffle moves into the upper half, where the unpack ignores them.
  a = _mm_shuffle_epi32(_mm_add_epi32(a, _mm_srli_epi64(a, 32)), _MM_SHUFFLE(3, 1, 2, 0));
  b = _mm_shuffle_epi32(_mm_add_epi32(b, _mm_srli_epi64(b, 32)), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_unpacklo_epi64(a, b);
}

// The same in 256-bit registers where the processor has AVX2 (checked
// once): sixteen columns of both rows a step.
#if defined(__x86_64__) && defined(__GNUC__)
#define HV_BT601_AVX2 1

std::atomic<bool> avx2_allowed{true};

// The processor check is kept for the life of the process, but the switch is read on each call, so
// it can change between rows. Allowing AVX2 has no effect on a processor that lacks it.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && avx2_allowed.load(std::memory_order_relaxed);
}

struct Weights256 {
  __m256i outer, green, bias;
};

__attribute__((target("avx2"))) Weights256 widen(const Weights& w) {
  return {_mm256_broadcastsi128_si256(w.outer), _mm256_broadcastsi128_si256(w.green),
          _mm256_broadcastsi128_si256(w.bias)};
}

__attribute__((target("avx2"))) inline __m256i apply256(__m256i px, const Weights256& w) {
  const __m256i outer = _mm256_and_si256(px, _mm256_set1_epi16(0xFF));
  const __m256i green = _mm256_srli_epi16(px, 8);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(outer, w.outer), _mm256_madd_epi16(green, w.green));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, w.bias), 8);
}

__attribute__((target("avx2"))) inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight blocks' floored means from the column sums of sixteen pixels.
__attribute__((target("avx2"))) inline __m256i block_means(__m256i left, __m256i right) {
  // Lanes 0, 2, 4 and 6 hold the pair sums after the shifted add. The permute gathers them across
  // the 128-bit halves, which the shuffle used in pair_sums can't do.
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  left = _mm256_permutevar8x32_epi32(_mm256_add_epi32(left, _mm256_srli_epi64(left, 32)), even);
  right = _mm256_permutevar8x32_epi32(_mm256_add_epi32(right, _mm256_srli_epi64(right, 32)), even);
  // The sums are never negative, so a logical shift gives the floor: 128 + 128 + 129 + 130 = 515
  // gives 128.
  return _mm256_srli_epi32(_mm256_permute2x128_si256(left, right, 0x20), 2);
}

// Eight 32-bit values of a, b, c and d each (0..255) as 32 bytes in order.
__attribute__((target("avx2"))) inline __m256i bytes_in_order(__m256i a, __m256i b, __m256i c, __m256i d) {
  // The packs work inside each 128-bit half, which leaves the groups of four as a, b, c, d from
  // the low halves, then a, b, c, d from the high halves. The permute below puts the two groups of
  // each input side by side again.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Returns how many pixels it did; the caller does the rest.
__attribute__((target("avx2"))) size_t luma_row_avx2(const uint8_t* px, size_t n, PixelOrder order, uint8_t* y) {
  const Weights256 w = widen(luma_weights(order));
  size_t i = 0;
  // A step reads 128 bytes and writes 32. For a row of 45 pixels this loop does 32, the SSE2 loop
  // in bt601_luma_row 8 and the scalar loop the last 5.
  for (; i + 32 <= n; i += 32) {
    const uint8_t* p = px + 4 * i;
    const __m256i out = bytes_in_order(apply256(load256(p), w), apply256(load256(p + 32), w),
                                       apply256(load256(p + 64), w), apply256(load256(p + 96), w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), out);
  }
  return i;
}

// The left pixels of eight pairs.
__attribute__((target("avx2"))) inline __m256i left8(const uint8_t* p) {
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(load256(p), even),
                                   _mm256_permutevar8x32_epi32(load256(p + 32), even), 0x20);
}

// Returns how many samples it did; the caller does the rest.
__attribute__((target("avx2"))) size_t chroma_left_row_avx2(const uint8_t* px, size_t n, PixelOrder order,
                                                            uint8_t* cb, uint8_t* cr) {
  const Weights256 wb = widen(cb_weights(order)), wr = widen(cr_weights(order));
  size_t i = 0;
  // Sixteen samples read 32 pixels; the last pair may have no right pixel.
  for (; i + 16 < n; i += 16) {
    const uint8_t* p = px + 8 * i;
    const __m256i a = left8(p), b = left8(p + 64);
    // Cb goes in as the first two inputs and Cr as the last two, so the low 16 bytes are all Cb
    // and the high 16 all Cr.
    const __m256i out = bytes_in_order(apply256(a, wb), apply256(b, wb), apply256(a, wr), apply256(b, wr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), _mm256_extracti128_si256(out, 1));
  }
  return i;
}

// Returns how many blocks it did; the caller does the rest.
__attribute__((target("avx2"))) size_t row_pair_avx2(const uint8_t* top, const uint8_t* bottom, size_t n,
                                                     PixelOrder order, uint8_t* y_top, uint8_t* y_bottom,
                                                     uint8_t* cb, uint8_t* cr) {
  const Weights256 wy = widen(luma_weights(order)), wb = widen(cb_weights(order)), wr = widen(cr_weights(order));
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  // Here n counts 2 x 2 blocks, so a step reads 64 bytes from each row and every block must have
  // both its columns.
  for (; i + 8 <= n; i += 8) {
    const __m256i t0 = load256(top + 8 * i), t1 = load256(top + 8 * i + 32);
    const __m256i b0 = load256(bottom + 8 * i), b1 = load256(bottom + 8 * i + 32);
    const __m256i y = _mm256_packus_epi16(_mm256_packs_epi32(apply256(t0, wy), apply256(t1, wy)),
                                          _mm256_packs_epi32(apply256(b0, wy), apply256(b1, wy)));
    const __m256i ys = _mm256_permutevar8x32_epi32(y, in_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + 2 * i), _mm256_castsi256_si128(ys));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + 2 * i), _mm256_extracti128_si256(ys, 1));
    // Each pixel is converted and rounded before the four are averaged. Averaging the colours
    // first would be cheaper but would round differently from the scalar loop.
    const __m256i u = block_means(_mm256_add_epi32(apply256(t0, wb), apply256(b0, wb)),
                                  _mm256_add_epi32(apply256(t1, wb), apply256(b1, wb)));
    const __m256i v = block_means(_mm256_add_epi32(apply256(t0, wr), apply256(b0, wr)),
                                  _mm256_add_epi32(apply256(t1, wr), apply256(b1, wr)));
    const __m256i uv = _mm256_packs_epi32(u, v);
    // Before the permute each half holds four Cb bytes, then four Cr bytes, twice over. Afterwards
    // the low 16 bytes are eight Cb followed by eight Cr.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), in_order);
    const __m128i low = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i), _mm_srli_si128(low, 8));
  }
  return i;
}
#endif

#endif

}  // namespace

// The area filter in frame_convert.cc asks this too, so bt601_allow_avx2 switches both.
bool bt601_avx2_enabled() {
#if defined(HV_BT601_AVX2)
  return has_avx2();
#else
  return false;
#endif
}

bool bt601_optimised() {
#if defined(__OPTIMIZE__)
  return true;
#else
  return false;
#endif
}

void bt601_allow_avx2(bool allowed) {
#if defined(HV_BT601_AVX2)
  // Relaxed order is enough because the flag guards no other data, and a row converted on either
  // path has the same bytes.
  avx2_allowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

void bt601_luma_row(const uint8_t* pixels, size_t n, PixelOrder order, uint8_t* y) {
  size_t i = 0;
#if defined(HV_BT601_AVX2)
  if (has_avx2()) i = luma_row_avx2(pixels, n, order, y);
#endif
#if defined(__SSE2__)
  const Weights w = luma_weights(order);
  for (; i + 8 <= n; i += 8) {
    const uint8_t* p = pixels + 4 * i;
    store8(y + i, apply(load(p), w), apply(load(p + 16), w));
  }
#endif
  for (; i < n; ++i) y[i] = luma(rgb_at(pixels + 4 * i, order));
}

void bt601_chroma_left_row(const uint8_t* pixels, size_t n, PixelOrder order, uint8_t* cb, uint8_t* cr) {
  size_t i = 0;
#if defined(HV_BT601_AVX2)
  if (has_avx2()) i = chroma_left_row_avx2(pixels, n, order, cb, cr);
#endif
#if defined(__SSE2__)
  const Weights wb = cb_weights(order), wr = cr_weights(order);
  // Eight samples read sixteen pixels; the last pair may have no right pixel.
  for (; i + 8 < n; i += 8) {
    const uint8_t* p = pixels + 8 * i;
    const __m128i a = left_pixels(load(p), load(p + 16)), b = left_pixels(load(p + 32), load(p + 48));
    store8(cb + i, apply(a, wb), apply(b, wb));
    store8(cr + i, apply(a, wr), apply(b, wr));
  }
#endif
  // Reads only the left pixel of each pair, so the final pair may end after it.
  for (; i < n; ++i) {
    const Rgb c = rgb_at(pixels + 8 * i, order);
    cb[i] = static_cast<uint8_t>(cb_of(c));
    cr[i] = static_cast<uint8_t>(cr_of(c));
  }
}

void bt601_row_pair(const uint8_t* top, const uint8_t* bottom, size_t n, PixelOrder order, uint8_t* y_top,
                    uint8_t* y_bottom, uint8_t* cb, uint8_t* cr) {
  size_t i = 0;
#if defined(HV_BT601_AVX2)
  if (has_avx2()) i = row_pair_avx2(top, bottom, n, order, y_top, y_bottom, cb, cr);
#endif
#if defined(__SSE2__)
  const Weights wb = cb_weights(order), wr = cr_weights(order);
  // Four blocks: the column sums of eight pixels, then the pairs.
  auto blocks = [](const uint8_t* t, const uint8_t* b, const Weights& w) {
    const __m128i left = _mm_add_epi32(apply(load(t), w), apply(load(b), w));
    const __m128i right = _mm_add_epi32(apply(load(t + 16), w), apply(load(b + 16), w));
    return _mm_srli_epi32(pair_sums(left, right), 2);
  };
  // The AVX2 step has already written luma for the blocks before this index, so bt601_luma_row
  // gets only the rest, two pixels per block. With n = 13 and AVX2 that is 10 pixels a row; when
  // nothing is left the length is 0 and the calls do nothing.
  const size_t from = i;
  bt601_luma_row(top + 8 * from, 2 * (n - from), order, y_top + 2 * from);
  bt601_luma_row(bottom + 8 * from, 2 * (n - from), order, y_bottom + 2 * from);
  for (; i + 8 <= n; i += 8) {
    const uint8_t* t = top + 8 * i;
    const uint8_t* b = bottom + 8 * i;
    store8(cb + i, blocks(t, b, wb), blocks(t + 32, b + 32, wb));
    store8(cr + i, blocks(t, b, wr), blocks(t + 32, b + 32, wr));
  }
#endif
  // With SSE2 the luma is complete by now and this loop adds only the chroma of the last n % 8
  // blocks. Without SSE2 it does all the work, luma included.
  for (size_t k = i; k < n; ++k) {
    const uint8_t* t = top + 8 * k;
    const uint8_t* b = bottom + 8 * k;
    const Rgb c[4] = {rgb_at(t, order), rgb_at(t + 4, order), rgb_at(b, order), rgb_at(b + 4, order)};
#if !defined(__SSE2__)
    y_top[2 * k] = luma(c[0]);
    y_top[2 * k + 1] = luma(c[1]);
    y_bottom[2 * k] = luma(c[2]);
    y_bottom[2 * k + 1] = luma(c[3]);
#endif
    cb[k] = static_cast<uint8_t>((cb_of(c[0]) + cb_of(c[1]) + cb_of(c[2]) + cb_of(c[3])) >> 2);
    cr[k] = static_cast<uint8_t>((cr_of(c[0]) + cr_of(c[1]) + cr_of(c[2]) + cr_of(c[3])) >> 2);
  }
}

}  // namespace hv::video
