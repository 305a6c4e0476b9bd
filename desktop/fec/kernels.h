// The bulk operations of the erasure code over whole shards, in portable and
// SIMD forms chosen at run time. A shard is a run of 64-byte blocks, each
// holding 32 GF(2^16) symbols: the low bytes of the 32 symbols first, then
// their high bytes. A shorter tail of T bytes (T even) holds T/2 symbols the
// same way: T/2 low bytes, then T/2 high bytes. Every kernel takes any even
// length and gives the same bytes as the portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hv::fec {

// Products of a fixed multiplier with every 4-bit slice of a symbol: entry
// [s][v] is the product with v << (4 * s), split into its low and high byte.
struct MulTable {
  alignas(16) uint8_t lo[4][16];
  alignas(16) uint8_t hi[4][16];
};

// The table for the multiplier whose log is log_m (0..65534; 65535 also means 1).
MulTable mul_table(uint16_t log_m);

struct Kernels {
  const char* name;
  // x ^= y
  void (*xor_into)(uint8_t* x, const uint8_t* y, size_t len);
  // x = y * m
  void (*mul)(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len);
  // Forward butterfly: x ^= y * m, then y ^= x.
  void (*fft2)(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
  // Inverse butterfly: y ^= x, then x ^= y * m.
  void (*ifft2)(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
};

const Kernels& portable_kernels();
// The fastest set this processor runs.
const Kernels& best_kernels();
// Every set this processor runs, portable first (for tests and benchmarks).
std::span<const Kernels* const> available_kernels();

namespace detail {
// The portable forms; the SIMD kernels finish a tail shorter than 64 bytes with these.
void portable_mul(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len);
void portable_fft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
void portable_ifft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
void portable_xor(uint8_t* x, const uint8_t* y, size_t len);
const Kernels* ssse3_kernels();  // null where the build has none
const Kernels* avx2_kernels();
}  // namespace detail

}  // namespace hv::fec
