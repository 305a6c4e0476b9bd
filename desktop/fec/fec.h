// Forward error correction for screen pictures: a systematic Reed-Solomon
// erasure code over GF(2^16). Any n of the n + k equal-sized shards restore
// all n data shards. This library knows nothing of media messages; the records
// builds parity messages on top of it and the reassembler recovers pictures
// with fec_recover. Thread-safe; never blocks. The coding calls keep a work
// area per thread (at most about 700 KB, grown to the largest code the thread
// has coded), so that they allocate no work memory once warm.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"

namespace hv::fec {

inline constexpr size_t kMaxDataShards = 512;
inline constexpr size_t kMaxParityShards = 256;
inline constexpr size_t kMaxShardSize = 8194;
inline constexpr size_t kParityParamsLen = 10;

// How a picture's fragments became shards: k, S (even), F (all fragments but
// the last; 0 for a one-fragment picture) and C (the last fragment).
struct ParityParams {
  uint16_t parity_count = 0;
  uint16_t shard_size = 0;
  uint16_t fragment_size = 0;
  uint16_t last_size = 0;
  bool operator==(const ParityParams&) const = default;
};

// The 10-byte little-endian form (two marker bytes of 1, then the four values).
void parity_params_write(const ParityParams& params, ByteWriter& out);
// Reads and checks markers only; range checks against the picture are the caller's.
std::optional<ParityParams> parity_params_parse(ByteSpan bytes);

// The process-wide switch: off only when "HV_FEC" is exactly "0". Read once.
bool fec_enabled();
// The switch for a given value of "HV_FEC" (nullopt: unset).
bool fec_switch_from(const std::optional<std::string>& value);

// Computes `num_parity` parity shards of `shard_len` bytes from `data`
// (each exactly shard_len bytes). Empty when the code refuses the parameters:
// no data or more than 512 shards, no parity or more than 256, a shard size
// that is odd, 0 or above 8,194, or shards of unequal size. The parity is
// bit for bit that of the Leopard-RS GF(2^16) codec where that codec takes
// the shards (sizes a multiple of 64 bytes, num_parity <= data.size()).
std::vector<Bytes> rs_encode(std::span<const ByteSpan> data, size_t num_parity);

// Restores missing data shards in place. `data` has n slots, `parity` k slots
// (the parity shards by number); filled slots are shard_len bytes. False, with
// `data` unchanged, when fewer than n slots are filled, a filled slot has
// another length or the parameters are refused as by rs_encode.
bool rs_decode(std::span<std::optional<Bytes>> data, std::span<const std::optional<Bytes>> parity,
               size_t shard_len);

// The data fragment payloads of one picture rebuilt from what arrived, in
// index order, or nullopt (see the checks on slot lengths and counts).
std::optional<std::vector<Bytes>> fec_recover(std::span<const std::optional<Bytes>> data,
                                              std::span<const std::optional<Bytes>> parity,
                                              const ParityParams& params);

}  // namespace hv::fec
