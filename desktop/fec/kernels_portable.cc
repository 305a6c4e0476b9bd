#include <cstring>
#include <type_traits>

#include "desktop/fec/src/gf16.h"
#include "desktop/fec/src/kernels.h"

namespace hv::fec {

namespace {

// Transposes the 8x8 bit matrix whose row r is byte r (column c is bit c).
uint64_t transpose_bits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

}  // namespace

MulTable mul_table(uint16_t log_m) {
  const gf16::Tables& t = gf16::tables();
  // The product is linear in the symbol's bits, so the sixteen products of
  // the bits give every table.
  uint16_t bit_product[16];
  for (unsigned b = 0; b < 16; ++b) bit_product[b] = gf16::mul_log(t, static_cast<uint16_t>(1u << b), log_m);
  // Entry v of a slice is the sum of the products of v's bits, each entry
  // on its own: built from earlier entries, the stores of one step fed the
  // loads of the next, and GCC assembled its vectors byte by byte (twice
  // clang's time).
  MulTable out;
  for (unsigned s = 0; s < 4; ++s) {
    const uint16_t* bit = bit_product + 4 * s;
    for (unsigned v = 0; v < 16; ++v) {
      uint16_t p = 0;
      for (unsigned b = 0; b < 4; ++b) p ^= static_cast<uint16_t>(-((v >> b) & 1u)) & bit[b];
      out.lo[s][v] = static_cast<uint8_t>(p);
      out.hi[s][v] = static_cast<uint8_t>(p >> 8);
    }
  }
  // Row i of a matrix (byte 7 - i) picks the input bits that make output
  // bit i: the transpose of the rows of output bytes, one per input bit.
  for (unsigned a = 0; a < 4; ++a) {
    const unsigned in_shift = a & 1 ? 8 : 0, out_shift = a & 2 ? 8 : 0;
    uint64_t by_input = 0;  // byte j: the output byte that input bit j makes
    for (unsigned j = 0; j < 8; ++j) by_input |= uint64_t{(bit_product[in_shift + j] >> out_shift) & 0xffu} << (8 * j);
    out.affine[a] = __builtin_bswap64(transpose_bits(by_input));
  }
  return out;
}

void pad_shard(uint8_t* padded, const uint8_t* src, size_t len) {
  const size_t whole = len / 64 * 64, half = (len - whole) / 2;
  std::memcpy(padded, src, whole);
  if (whole == len) return;
  uint8_t* block = padded + whole;
  std::memset(block, 0, 64);
  std::memcpy(block, src + whole, half);
  std::memcpy(block + 32, src + whole + half, half);
}

void unpad_shard(uint8_t* dst, const uint8_t* padded, size_t len) {
  const size_t whole = len / 64 * 64, half = (len - whole) / 2;
  std::memcpy(dst, padded, whole);
  std::memcpy(dst + whole, padded + whole, half);
  std::memcpy(dst + whole + half, padded + whole + 32, half);
}

const MulTable& one_table() {
  static const MulTable one = mul_table(0);
  return one;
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
  using namespace detail;
  static const Kernels k{"portable",
                         portable_xor,
                         portable_mul,
                         portable_fft2,
                         portable_ifft2,
                         fft4_by_pairs<portable_fft2, portable_xor>,
                         ifft4_by_pairs<portable_ifft2, portable_xor>,
                         ifft4_from_by_loads<portable_mul, ifft4_by_pairs<portable_ifft2, portable_xor>>,
                         ifft4_from_add_by_parts<portable_mul, ifft4_by_pairs<portable_ifft2, portable_xor>,
                                                 portable_xor>,
                         derive16_by_xors<portable_xor>};
  return k;
}

}  // namespace hv::fec
