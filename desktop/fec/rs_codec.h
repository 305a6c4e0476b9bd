// The systematic Reed-Solomon erasure code over GF(2^16) on raw shard
// pointers, with the kernel set chosen by the caller (tests compare them).
//
// Construction: with m the power of two >= k, parity shard i is the value at
// position i of the polynomial of degree < m (in the Lin-Chung-Han basis of
// the Cantor-basis field) that takes data shard j at position m + j and zero
// at the positions after the last data shard up to the next multiple of m.
// It gives the same parity as the Leopard-RS GF(2^16) codec wherever that
// codec accepts the shards (len a multiple of 64, k <= n), and extends it to
// k > n and to lengths that are only even (see kernels.h for the tail layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "desktop/fec/kernels.h"

namespace hv::fec {

inline unsigned next_pow2(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}

// True when the code takes n data shards, k parity shards of len bytes.
bool rs_params_ok(size_t n, size_t k, size_t len);

// Writes k = parity.size() parity shards of len bytes computed from data;
// the parameters must pass rs_params_ok.
void rs_encode_shards(const Kernels& kernels, std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                      size_t len);

// Restores the data shards that are null in `data` into restored[i] (each
// len bytes, left alone for present shards) from the present data and parity
// shards (null = missing). False when fewer than n shards are present; the
// parameters must pass rs_params_ok.
bool rs_decode_shards(const Kernels& kernels, std::span<const uint8_t* const> data,
                      std::span<const uint8_t* const> parity, std::span<uint8_t* const> restored, size_t len);

}  // namespace hv::fec
