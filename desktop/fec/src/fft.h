// The additive FFT of the erasure code (Lin, Chung and Han) over arrays of
// shards: position i of a transform of size m is shard work[i], and every
// symbol slot of the shards is transformed at once. `skew` points at the
// factor table so that skew[i] (i >= 1) is the factor of butterfly position
// i - 1; shifting it by a multiple of m moves the transform onto another coset.
// `skew` must point into gf16::tables().skew, and every factor a transform
// uses must lie below position 1024 of it (true of every code this library takes).
// With `ahead`, fft and formal_derivative take a step of it before each
// kernel call (for the shards the caller reads or writes next).
#pragma once

#include <cstddef>
#include <cstdint>

#include "desktop/fec/src/kernels.h"
#include "desktop/fec/src/shard_prefetch.h"

namespace hv::fec {

// Inverse transform of size m (a power of two) in place. Shards from
// m_truncated on must be zero; they are skipped where they stay zero.
void ifft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew);

// ifft of the len-byte shards in[0, m_truncated) (null: zeros), each
// multiplied by scale[i] when `scale` is given, into the padded shards
// work[0, m) of padded_len(len) bytes, which need not be set beforehand:
// reading the inputs is folded into the first layers, which ask for each
// input a few shards before they read it. With add_to, the outputs are
// added (XOR) into the padded shards add_to[0, m) instead, and work is
// scratch; for sizes that are powers of 4 the last layers add them as they go.
void ifft_from(const Kernels& k, const uint8_t* const* in, const MulTable* const* scale, uint8_t* const* work,
               size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew, uint8_t* const* add_to = nullptr);

// Forward transform of size m in place; only outputs below m_truncated are
// needed. With `needed_prefix` (m + 1 counts: how many wanted outputs lie
// below each position) groups of butterflies that feed no wanted output are skipped.
void fft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew,
         const uint32_t* needed_prefix = nullptr, ShardPrefetch* ahead = nullptr);

// Adds the formal derivative in the transform's polynomial basis to n shards
// (a power of two) of `stride` bytes laid end to end from `base`: shard i
// becomes the sum of itself and of each shard i + b, for the powers of two
// b below n that i lacks (as the steps, for i ascending, [i - w, i) ^=
// [i, i + w) with w the lowest set bit of i).
void formal_derivative(const Kernels& k, uint8_t* base, size_t stride, unsigned n, ShardPrefetch* ahead = nullptr);

}  // namespace hv::fec
