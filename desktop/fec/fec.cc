/*
 * Writes and reads the record that describes how a picture was cut into shards, and rebuilds its
 * lost fragments from parity. Recovery pads copies of the fragments that arrived to one shard
 * size, has rs_decode fill the empty slots, then cuts each restored shard back to its real length.
 * Parsing checks no ranges, so fec_recover tests the values itself before coding.
 */
#include "desktop/fec/fec.h"

#include "base/byte_reader.h"
#include "base/env.h"

namespace hv::fec {

void parity_params_write(const ParityParams& p, ByteWriter& out) {
  out.write_u8(1);
  out.write_u8(1);
  out.write_u16_le(p.parity_count);
  out.write_u16_le(p.shard_size);
  out.write_u16_le(p.fragment_size);
  out.write_u16_le(p.last_size);
}

std::optional<ParityParams> parity_params_parse(ByteSpan bytes) {
  ByteReader in(bytes);
  uint8_t m1, m2;
  ParityParams p;
  if (!in.read_u8(m1) || !in.read_u8(m2) || !in.read_u16_le(p.parity_count) || !in.read_u16_le(p.shard_size) ||
      !in.read_u16_le(p.fragment_size) || !in.read_u16_le(p.last_size)) {
    return std::nullopt;
  }
  if (m1 != 1 || m2 != 1) return std::nullopt;
  return p;
}

bool fec_switch_from(const std::optional<std::string>& value) { return !(value && *value == "0"); }

bool fec_enabled() {
  static const bool enabled = fec_switch_from(env_get("HV_FEC"));
  return enabled;
}

std::optional<std::vector<Bytes>> fec_recover(std::span<const std::optional<Bytes>> data,
                                              std::span<const std::optional<Bytes>> parity,
                                              const ParityParams& params) {
  const size_t n = data.size(), k = params.parity_count, s = params.shard_size;
  if (k < 1 || k > kMaxParityShards || n < 1 || n > kMaxDataShards || parity.size() != k) return std::nullopt;
  size_t filled = 0;
  for (const auto& d : data) filled += d.has_value();
  // With nothing lost, the fragments go back as they came, before any check of their lengths or
  // the shard size.
  if (filled == n) {
    std::vector<Bytes> out;
    out.reserve(n);
    for (const auto& d : data) out.push_back(*d);
    return out;
  }
  size_t filled_parity = 0;
  for (const auto& p : parity) filled_parity += p.has_value();
  // Each missing fragment costs one parity shard: with n = 10 and 8 fragments here, 2 parity
  // shards suffice and 1 does not.
  if (filled + filled_parity < n) return std::nullopt;
  // For n = 1 the sole fragment is also the last, so fragment_size plays no part.
  auto want_len = [&](size_t i) -> size_t { return i + 1 == n ? params.last_size : params.fragment_size; };
  for (size_t i = 0; i < n; ++i)
    if (data[i] && data[i]->size() != want_len(i)) return std::nullopt;
  for (const auto& p : parity)
    if (p && p->size() != s) return std::nullopt;
  if (s == 0 || s % 2 != 0 || s > kMaxShardSize) return std::nullopt;
  // A payload longer than the shard cannot have been coded; padding would cut it.
  if ((n > 1 && params.fragment_size > s) || params.last_size > s) return std::nullopt;

  std::vector<std::optional<Bytes>> shards(n);
  for (size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    shards[i] = *data[i];
    shards[i]->resize(s, 0);
  }
  if (!rs_decode(shards, parity, s)) return std::nullopt;
  std::vector<Bytes> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (data[i]) {
      out.push_back(*data[i]);
      continue;
    }
    if (!shards[i] || shards[i]->size() != s) return std::nullopt;
    Bytes restored = std::move(*shards[i]);
    // Drops the zero padding: with s = 1000 and last_size = 700, a restored last fragment loses
    // 300 bytes. The earlier check against s means this never grows the shard.
    restored.resize(want_len(i));
    out.push_back(std::move(restored));
  }
  return out;
}

}  // namespace hv::fec
