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
#include <vector>

#include "desktop/fec/src/kernels.h"

namespace hv::fec {

inline unsigned next_pow2(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Scratch memory of the codec, grown to the largest code it has served and
// kept for the next call: a caller that keeps one allocates nothing per call
// once it has served a code of that size. The transforms run over strips of
// the shards so that the strip's work shards stay in the processor's cache;
// the work area holds one strip (at most about 600 KB) and the decoder's
// per-shard multipliers (at most 768). Serves one call at a time.
class RsWorkspace {
 public:
  // Room for `len` bytes from a 64-byte boundary, valid until the next call.
  uint8_t* bytes(size_t len) {
    if (storage_.size() < len + 63) storage_.resize(len + 63);
    const uintptr_t at = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((64 - at % 64) % 64);
  }

  // The codec's lists, kept for their capacity.
  std::vector<uint8_t*> shards;         // the work shards of one strip
  std::vector<const uint8_t*> inputs;   // the input shards of one strip
  std::vector<const uint8_t*> ahead;    // decoder: the shards asked for during the strip before theirs
  std::vector<MulTable> tables;         // decoder: the multiplier of each position
  std::vector<const MulTable*> scales;  // decoder: pointers into `tables`
  std::vector<uint8_t> erased;          // decoder: per position
  std::vector<uint32_t> walsh_a, walsh_b, needed_prefix;
  std::vector<uint16_t> logs;

 private:
  std::vector<uint8_t> storage_;
};

// The work area that rs_encode, rs_decode and fec_recover use on this thread.
RsWorkspace& thread_workspace();

// True when the code takes n data shards, k parity shards of len bytes.
bool rs_params_ok(size_t n, size_t k, size_t len);

// Writes k = parity.size() parity shards of len bytes computed from data;
// the parameters must pass rs_params_ok.
void rs_encode_shards(const Kernels& kernels, std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                      size_t len, RsWorkspace& ws);

// Restores the data shards that are null in `data` into restored[i] (each
// len bytes, left alone for present shards) from the present data and parity
// shards (null = missing). False when fewer than n shards are present; the
// parameters must pass rs_params_ok.
bool rs_decode_shards(const Kernels& kernels, std::span<const uint8_t* const> data,
                      std::span<const uint8_t* const> parity, std::span<uint8_t* const> restored, size_t len,
                      RsWorkspace& ws);

// The strips of a shard of len bytes for a transform over num_shards work
// shards: calls strip(offset, strip_len) for consecutive strips that cover
// the shard. Every strip but the last is a whole number of 64-byte blocks;
// the last one ends with the shard's tail.
template <class Strip>
void for_each_strip(size_t len, size_t num_shards, Strip&& strip) {
  // Half of a typical level-2 cache: faster here than 256 KB or 1 MB.
  constexpr size_t kCacheBudget = 512 * 1024;
  const size_t blocks = kCacheBudget / 64 / num_shards;
  const size_t step = (blocks > 1 ? blocks : 1) * 64;
  for (size_t s = 0; s < len;) {
    size_t e = len - s > step ? s + step : len;
    if (len - e < 64) e = len;
    strip(s, e - s);
    s = e;
  }
}

// The bytes of the strip after the one at [off, off + strip_len) of a shard
// of len bytes, as far as a prefetch needs them: 0 after the last strip.
inline size_t next_strip_len(size_t len, size_t off, size_t strip_len) {
  const size_t next = off + strip_len;
  return len - next < strip_len ? len - next : strip_len;
}

// The most bytes the padded work shards of one strip of for_each_strip take.
inline size_t max_padded_strip_len(size_t len, size_t num_shards) {
  size_t most = 0;
  for_each_strip(len, num_shards, [&](size_t, size_t l) { most = l > most ? l : most; });
  return padded_len(most);
}

}  // namespace hv::fec
