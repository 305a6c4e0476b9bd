#include "desktop/fec/src/gf16.h"

#include <memory>

namespace hv::fec::gf16 {
namespace {

// x^16 + x^5 + x^3 + x^2 + 1.
constexpr uint32_t kPolynomial = 0x1002D;

// The Cantor basis of GF(2^16) over GF(2) for this polynomial: index bit i
// contributes basis element i. Fixed by the code's construction; a change
// breaks parity exchanged with other programs.
constexpr uint16_t kCantorBasis[kBits] = {
    0x0001, 0xACCA, 0x3C0E, 0x163E, 0xC582, 0xED2E, 0x914C, 0x4012,
    0x6C98, 0x10D8, 0x6A72, 0xB900, 0xFDB8, 0xFB34, 0xFF38, 0x991E,
};

void build_log_exp(Tables& t) {
  // Discrete logs of the polynomial-basis elements from the generator x.
  uint32_t state = 1;
  for (uint32_t i = 0; i < kModulus; ++i) {
    t.exp[state] = static_cast<uint16_t>(i);
    state <<= 1;
    if (state >= kOrder) state ^= kPolynomial;
  }
  t.exp[0] = kModulus;  // scratch: polynomial-basis log table, log(0) := kModulus

  // Cantor index -> polynomial-basis element, then -> its log.
  t.log[0] = 0;
  for (unsigned i = 0; i < kBits; ++i) {
    const uint32_t width = 1u << i;
    for (uint32_t j = 0; j < width; ++j) t.log[j + width] = t.log[j] ^ kCantorBasis[i];
  }
  for (uint32_t i = 0; i < kOrder; ++i) t.log[i] = t.exp[t.log[i]];
  for (uint32_t i = 0; i < kOrder; ++i) t.exp[t.log[i]] = static_cast<uint16_t>(i);
  t.exp[kModulus] = t.exp[0];
}

// Skew factors of the Lin-Chung-Han transform: the subspace polynomials of
// the Cantor basis evaluated at each position, normalised, as logs.
void build_skew(Tables& t) {
  uint16_t* skew = t.skew + 1;
  uint16_t temp[kBits - 1];
  for (unsigned i = 1; i < kBits; ++i) temp[i - 1] = static_cast<uint16_t>(1u << i);

  for (unsigned m = 0; m < kBits - 1; ++m) {
    const uint32_t step = 1u << (m + 1);
    skew[(1u << m) - 1] = 0;
    for (unsigned i = m; i < kBits - 1; ++i) {
      const uint32_t s = 1u << (i + 1);
      for (uint32_t j = (1u << m) - 1; j < s; j += step) skew[j + s] = skew[j] ^ temp[i];
    }
    temp[m] = kModulus - t.log[mul_log(t, temp[m], t.log[temp[m] ^ 1])];
    for (unsigned i = m + 1; i < kBits - 1; ++i) {
      const uint16_t sum = add_mod(t.log[temp[i] ^ 1], temp[m]);
      temp[i] = mul_log(t, temp[i], sum);
    }
  }
  for (uint32_t i = 0; i < kModulus; ++i) skew[i] = t.log[skew[i]];
  t.skew[0] = kModulus;
}

std::unique_ptr<Tables> build() {
  auto t = std::make_unique<Tables>();
  build_log_exp(*t);
  build_skew(*t);
  return t;
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build();
  return *instance;
}

}  // namespace hv::fec::gf16
