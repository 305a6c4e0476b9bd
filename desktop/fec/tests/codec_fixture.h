// Shards with a fixed fill and helpers to erase and restore them.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"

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

}  // namespace hv::fec::testing
