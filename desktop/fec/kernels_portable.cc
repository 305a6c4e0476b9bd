#include <cstring>
#include <type_traits>

#include "desktop/fec/gf16.h"
#include "desktop/fec/kernels.h"

namespace hv::fec {

MulTable mul_table(uint16_t log_m) {
  const gf16::Tables& t = gf16::tables();
  MulTable out;
  for (unsigned s = 0; s < 4; ++s) {
    // The product is linear in v, so four products give all sixteen.
    uint16_t basis[4];
    for (unsigned b = 0; b < 4; ++b) basis[b] = gf16::mul_log(t, static_cast<uint16_t>(1u << (4 * s + b)), log_m);
    for (unsigned v = 0; v < 16; ++v) {
      uint16_t p = 0;
      for (unsigned b = 0; b < 4; ++b)
        if (v & (1u << b)) p ^= basis[b];
      out.lo[s][v] = static_cast<uint8_t>(p);
      out.hi[s][v] = static_cast<uint8_t>(p >> 8);
    }
  }
  return out;
}

namespace detail {
namespace {

// Products with the table's multiplier, symbol by symbol, from its nibble tables.
struct NibbleProduct {
  const MulTable& m;
  uint16_t operator()(uint8_t lo, uint8_t hi) const {
    const unsigned n0 = lo & 15, n1 = lo >> 4, n2 = hi & 15, n3 = hi >> 4;
    return static_cast<uint16_t>((m.lo[0][n0] ^ m.lo[1][n1] ^ m.lo[2][n2] ^ m.lo[3][n3]) |
                                 (m.hi[0][n0] ^ m.hi[1][n1] ^ m.hi[2][n2] ^ m.hi[3][n3]) << 8);
  }
};

// The same products from one table per byte: two lookups a symbol instead of
// eight, worth its set-up on longer shards.
struct ByteProduct {
  static constexpr size_t kMinLen = 512;
  uint16_t lo_byte[256], hi_byte[256];
  explicit ByteProduct(const MulTable& m) {
    for (unsigned b = 0; b < 256; ++b) {
      lo_byte[b] = static_cast<uint16_t>((m.lo[0][b & 15] ^ m.lo[1][b >> 4]) | (m.hi[0][b & 15] ^ m.hi[1][b >> 4]) << 8);
      hi_byte[b] = static_cast<uint16_t>((m.lo[2][b & 15] ^ m.lo[3][b >> 4]) | (m.hi[2][b & 15] ^ m.hi[3][b >> 4]) << 8);
    }
  }
  uint16_t operator()(uint8_t lo, uint8_t hi) const { return lo_byte[lo] ^ hi_byte[hi]; }
};

enum class Op { kMul, kFft, kIfft };

// y is written by the butterflies only.
template <Op kOp>
using YPtr = std::conditional_t<kOp == Op::kMul, const uint8_t*, uint8_t*>;

// One block of `half` symbols: low bytes at [0, half), high bytes at [half, 2 half).
template <Op kOp, class Product>
inline void block(uint8_t* x, YPtr<kOp> y, const Product& product, size_t half) {
  for (size_t j = 0; j < half; ++j) {
    if constexpr (kOp == Op::kMul) {
      const uint16_t p = product(y[j], y[half + j]);
      x[j] = static_cast<uint8_t>(p);
      x[half + j] = static_cast<uint8_t>(p >> 8);
    } else if constexpr (kOp == Op::kFft) {
      const uint16_t p = product(y[j], y[half + j]);
      x[j] ^= static_cast<uint8_t>(p);
      x[half + j] ^= static_cast<uint8_t>(p >> 8);
      y[j] ^= x[j];
      y[half + j] ^= x[half + j];
    } else {
      y[j] ^= x[j];
      y[half + j] ^= x[half + j];
      const uint16_t p = product(y[j], y[half + j]);
      x[j] ^= static_cast<uint8_t>(p);
      x[half + j] ^= static_cast<uint8_t>(p >> 8);
    }
  }
}

template <Op kOp, class Product>
void run_with(uint8_t* x, YPtr<kOp> y, const Product& product, size_t len) {
  size_t off = 0;
  for (; off + 64 <= len; off += 64) block<kOp>(x + off, y + off, product, 32);
  if (off < len) block<kOp>(x + off, y + off, product, (len - off) / 2);
}

template <Op kOp>
void run(uint8_t* x, YPtr<kOp> y, const MulTable& m, size_t len) {
  if (len >= ByteProduct::kMinLen) {
    run_with<kOp>(x, y, ByteProduct(m), len);
  } else {
    run_with<kOp>(x, y, NibbleProduct{m}, len);
  }
}

}  // namespace

void portable_mul(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len) {
  run<Op::kMul>(x, y, m, len);
}
void portable_fft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run<Op::kFft>(x, y, m, len); }
void portable_ifft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run<Op::kIfft>(x, y, m, len); }

void portable_xor(uint8_t* x, const uint8_t* y, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    a ^= b;
    std::memcpy(x + i, &a, 8);
  }
  for (; i < len; ++i) x[i] ^= y[i];
}

}  // namespace detail

const Kernels& portable_kernels() {
  static const Kernels k{"portable", detail::portable_xor, detail::portable_mul, detail::portable_fft2,
                         detail::portable_ifft2};
  return k;
}

}  // namespace hv::fec
