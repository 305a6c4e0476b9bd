// The bulk operations of the erasure code over whole shards, in portable and
// SIMD forms chosen at run time. A shard is a run of 64-byte blocks, each
// holding 32 GF(2^16) symbols: the low bytes of the 32 symbols first, then
// their high bytes. A shorter tail of T bytes (T even) holds T/2 symbols the
// same way: T/2 low bytes, then T/2 high bytes. Every kernel takes any length
// and gives the same bytes as the portable one (an odd last byte is left
// alone by all but xor_into).
//
// Work shards inside the codec are padded: a tail becomes a whole block that
// holds its symbols in the first lanes of each half (low bytes from 0, high
// bytes from 32) and zeros in the rest, so that the transforms never meet a
// tail; only reading the input shards and writing the output shards convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace hv::fec {

// Products of a fixed multiplier with every 4-bit slice of a symbol: entry
// [s][v] is the product with v << (4 * s), split into its low and high byte.
// `affine` holds the same map as four 8x8 bit matrices in the layout of the
// GFNI affine instruction: low byte from low byte, low from high, high from
// low, high from high.
struct MulTable {
  alignas(16) uint8_t lo[4][16];
  alignas(16) uint8_t hi[4][16];
  uint64_t affine[4];
};

// The table for the multiplier whose log is log_m (0..65534; 65535 also means 1).
MulTable mul_table(uint16_t log_m);
// The table of the multiplier 1.
const MulTable& one_table();

// The four shards of a radix-4 step of the transforms: positions i, i + d,
// i + 2d and i + 3d.
struct Quad {
  uint8_t* s0;
  uint8_t* s1;
  uint8_t* s2;
  uint8_t* s3;
};

// The factors of a radix-4 step: pairs (0, 1) and (2, 3), then (0, 2) and
// (1, 3). Null stands for a zero factor, which turns a butterfly into one XOR.
struct QuadFactors {
  const MulTable* f01;
  const MulTable* f23;
  const MulTable* f02;
};

// The inputs of a first radix-4 step that reads other shards than it
// writes: src[i] (null: zeros), each multiplied by scale[i] where given.
struct QuadInput {
  const uint8_t* src[4];
  const MulTable* scale[4];
};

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
  // Two layers of forward butterflies in one pass over the four shards:
  // (0, 2) and (1, 3) with f02, then (0, 1) with f01 and (2, 3) with f23.
  void (*fft4)(const Quad& q, const QuadFactors& f, size_t len);
  // Two layers of inverse butterflies: (0, 1) with f01 and (2, 3) with f23,
  // then (0, 2) and (1, 3) with f02.
  void (*ifft4)(const Quad& q, const QuadFactors& f, size_t len);
  // ifft4 of the len-byte shards `in` into padded shards of padded_len(len)
  // bytes. An input may be the step's own shard when len is a whole number
  // of blocks (a later layer whose zero shards were never written).
  void (*ifft4_from)(const Quad& q, const QuadInput& in, const QuadFactors& f, size_t len);
  // ifft4_from with its outputs added (XOR) into the padded shards of q
  // instead of stored: the last layers of one of several transforms summed.
  void (*ifft4_from_add)(const Quad& q, const QuadInput& in, const QuadFactors& f, size_t len);
  // The formal derivative within 16 shards s + i * stride (i < 16), len
  // bytes each (an odd last byte is left alone): shard i becomes the sum of
  // itself and of each shard i | b (b = 1, 2, 4, 8) it lacks, all read as
  // they were before the call, and of shard i of each of the num_add other
  // groups of 16 at add[j] (with the same stride).
  void (*derive16)(uint8_t* s, size_t stride, size_t len, const uint8_t* const* add, size_t num_add);
};

// The bytes of the padded form of a len-byte shard: len rounded up to a whole block.
inline size_t padded_len(size_t len) { return (len + 63) / 64 * 64; }
// Copies a len-byte shard into its padded form (an odd last byte is dropped).
void pad_shard(uint8_t* padded, const uint8_t* src, size_t len);
// Copies the padded form of a len-byte shard back into the shard layout
// (an odd last byte of dst is left alone).
void unpad_shard(uint8_t* dst, const uint8_t* padded, size_t len);

const Kernels& portable_kernels();
// The fastest set this processor runs.
const Kernels& best_kernels();
// Every set this processor runs, portable first and best last (for tests and benchmarks).
std::span<const Kernels* const> available_kernels();
// Whether the kernels were compiled with optimisation: without it the SIMD
// sets are not faster than the portable one (for the speed tests).
bool kernels_optimised();

namespace detail {
// The portable forms.
void portable_mul(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len);
void portable_fft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
void portable_ifft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len);
void portable_xor(uint8_t* x, const uint8_t* y, size_t len);

// A radix-4 step as four butterflies, for kernel sets without a fused one.
// A zero factor's XOR leaves an odd last byte alone, as the butterflies do.
template <auto kFft2, auto kXor>
void fft4_by_pairs(const Quad& q, const QuadFactors& f, size_t len) {
  auto b = [&](uint8_t* x, uint8_t* y, const MulTable* m) { m ? kFft2(x, y, *m, len) : kXor(y, x, len & ~size_t{1}); };
  b(q.s0, q.s2, f.f02);
  b(q.s1, q.s3, f.f02);
  b(q.s0, q.s1, f.f01);
  b(q.s2, q.s3, f.f23);
}
template <auto kIfft2, auto kXor>
void ifft4_by_pairs(const Quad& q, const QuadFactors& f, size_t len) {
  auto b = [&](uint8_t* x, uint8_t* y, const MulTable* m) { m ? kIfft2(x, y, *m, len) : kXor(y, x, len & ~size_t{1}); };
  b(q.s0, q.s1, f.f01);
  b(q.s2, q.s3, f.f23);
  b(q.s0, q.s2, f.f02);
  b(q.s1, q.s3, f.f02);
}

// Pads a step's inputs into its shards, then runs kIfft4 on them.
template <auto kMul, auto kIfft4>
void ifft4_from_by_loads(const Quad& q, const QuadInput& in, const QuadFactors& f, size_t len) {
  uint8_t* const out[4] = {q.s0, q.s1, q.s2, q.s3};
  const size_t padded = padded_len(len);
  for (size_t i = 0; i < 4; ++i) {
    if (!in.src[i]) {
      std::memset(out[i], 0, padded);
      continue;
    }
    if (in.src[i] != out[i]) pad_shard(out[i], in.src[i], len);
    if (in.scale[i]) kMul(out[i], out[i], *in.scale[i], padded);
  }
  kIfft4(q, f, padded);
}

// ifft4_from_by_loads into a buffer on the stack, a part of the shards at a
// time, whose results are then added into the step's shards.
template <auto kMul, auto kIfft4, auto kXor>
void ifft4_from_add_by_parts(const Quad& q, const QuadInput& in, const QuadFactors& f, size_t len) {
  constexpr size_t kPart = 512;  // whole blocks; where the portable products switch tables
  uint8_t* const out[4] = {q.s0, q.s1, q.s2, q.s3};
  alignas(64) uint8_t part[4][kPart];
  for (size_t off = 0; off < len; off += kPart) {
    const size_t n = len - off < kPart ? len - off : kPart;
    QuadInput at = in;
    for (size_t i = 0; i < 4; ++i) at.src[i] = in.src[i] ? in.src[i] + off : nullptr;
    ifft4_from_by_loads<kMul, kIfft4>({part[0], part[1], part[2], part[3]}, at, f, n);
    for (size_t i = 0; i < 4; ++i) kXor(out[i] + off, part[i], padded_len(n));
  }
}

// derive16 one XOR of whole shards at a time: shard i takes the shards
// above it before they change (i ascending), then the other groups'.
template <auto kXor>
void derive16_by_xors(uint8_t* s, size_t stride, size_t len, const uint8_t* const* add, size_t num_add) {
  for (size_t i = 0; i < 16; ++i)
    for (size_t b = 1; b < 16; b <<= 1)
      if (!(i & b)) kXor(s + i * stride, s + (i | b) * stride, len & ~size_t{1});
  for (size_t j = 0; j < num_add; ++j)
    for (size_t i = 0; i < 16; ++i) kXor(s + i * stride, add[j] + i * stride, len & ~size_t{1});
}

// Null where the build or the processor has none.
const Kernels* ssse3_kernels();
const Kernels* avx2_kernels();
const Kernels* avx2_gfni_kernels();
const Kernels* avx512_gfni_kernels();
}  // namespace detail

}  // namespace hv::fec
