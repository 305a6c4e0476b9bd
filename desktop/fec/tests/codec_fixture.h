// Shards with a fixed fill and helpers to erase and restore them.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "desktop/fec/src/kernels.h"
#include "desktop/fec/rs_codec.h"

namespace hv::fec::testing {

// Byte j of shard i: a fixed function of (i, j, seed), so golden values stay put.
inline Bytes make_shard(size_t i, size_t len, uint32_t seed = 0) {
  Bytes b(len);
  for (size_t j = 0; j < len; ++j) b[j] = static_cast<uint8_t>(i * 29 + j * 7 + 1 + seed * 13 + (seed ? (i * j) >> 3 : 0));
  return b;
}

inline std::vector<Bytes> make_shards(size_t n, size_t len, uint32_t seed = 0) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < n; ++i) out.push_back(make_shard(i, len, seed));
  return out;
}

inline std::vector<ByteSpan> spans(const std::vector<Bytes>& shards) { return {shards.begin(), shards.end()}; }

// FNV-1a over every shard in order.
inline uint64_t digest(const std::vector<Bytes>& shards) {
  uint64_t h = 1469598103934665603ull;
  for (const Bytes& s : shards)
    for (uint8_t c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// n data shards and k parity shards of len bytes.
struct Code {
  size_t n, k, len;
};

// Every buffer of one encode and one decode (the first k data shards lost)
// with one kernel set, made before any allocation is counted or time taken.
struct CodeBuffers {
  explicit CodeBuffers(const Code& c, const Kernels& k = best_kernels())
      : code(c), kernels(&k), data(make_shards(c.n, c.len, 8)), parity(c.k, Bytes(c.len)), restored(c.n, Bytes(c.len)) {
    for (const Bytes& d : data) in.push_back(d.data());
    for (Bytes& p : parity) out.push_back(p.data());
    for (size_t i = 0; i < c.n; ++i) lossy.push_back(i < c.k ? nullptr : data[i].data());
    for (const Bytes& p : parity) parity_in.push_back(p.data());
    for (Bytes& r : restored) restored_out.push_back(r.data());
  }
  void encode(RsWorkspace& ws) { rs_encode_shards(*kernels, in, out, code.len, ws); }
  bool decode(RsWorkspace& ws) { return rs_decode_shards(*kernels, lossy, parity_in, restored_out, code.len, ws); }

  Code code;
  const Kernels* kernels;
  std::vector<Bytes> data, parity, restored;
  std::vector<const uint8_t*> in, lossy, parity_in;
  std::vector<uint8_t*> out, restored_out;
};

}  // namespace hv::fec::testing
