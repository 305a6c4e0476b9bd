// GF(2^16) arithmetic in the Cantor basis: log and exp tables and the skew
// factors of the additive FFT. Elements are written in the Cantor basis, so
// the element of index i plus the element of index j is the element of index
// i ^ j; the tables turn this into field products. Built once per process on
// first use; read-only afterwards and safe from any thread.
#pragma once

#include <cstdint>

namespace hv::fec::gf16 {

inline constexpr unsigned kBits = 16;
inline constexpr unsigned kOrder = 65536;
// Also the stand-in for "log of zero" in the skew table: a butterfly whose
// factor is kModulus multiplies by zero and degenerates into an XOR.
inline constexpr uint16_t kModulus = 65535;

struct Tables {
  uint16_t log[kOrder];  // log[0] == kModulus
  uint16_t exp[kOrder];  // exp[kModulus] == exp[0]
  // Logs of the FFT skew factors, shifted by one: skew[i + 1] is the factor
  // of position i, so transforms index it from 1 and skew[0] is unused.
  uint16_t skew[kOrder];
};

const Tables& tables();

// (a + b) mod 65535, where 65535 may stand for 0.
inline uint16_t add_mod(uint16_t a, uint16_t b) {
  const uint32_t sum = uint32_t{a} + b;
  return static_cast<uint16_t>(sum + (sum >> kBits));
}

// a times the element whose log is log_b.
inline uint16_t mul_log(const Tables& t, uint16_t a, uint16_t log_b) {
  return a == 0 ? 0 : t.exp[add_mod(t.log[a], log_b)];
}

inline uint16_t mul(const Tables& t, uint16_t a, uint16_t b) {
  return b == 0 ? 0 : mul_log(t, a, t.log[b]);
}

}  // namespace hv::fec::gf16
