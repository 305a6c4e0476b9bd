// Feedback messages (media kind 6): NACKs and keyframe requests that a viewer
// sends to the sharer, and the relay's loss report. They travel only as QUIC
// datagrams. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace hv::records {

inline constexpr size_t kMaxNackIndices = 64;
// The index that stands for a picture of which no fragment arrived.
inline constexpr uint16_t kNackWholePicture = 0xFFFF;
inline constexpr uint8_t kStreamScreen = 2;

// A NACK for at most the first 64 of `indices` (31 + 2n bytes).
Bytes proto_encode_nack(uint32_t target, uint32_t frame_id, std::span<const uint16_t> indices);
// A keyframe request (26 bytes).
Bytes proto_encode_kf_request(uint32_t target);

struct Nack {
  uint32_t target = 0;
  uint8_t stream_kind = 0;
  uint32_t frame_id = 0;
  std::vector<uint16_t> indices;  // 1..64
  bool operator==(const Nack&) const = default;
};
// Loss figures measured by the relay, per mille.
struct RelayLossReport {
  uint16_t down_loss_pm = 0;
  uint16_t room_loss_pm = 0;
  uint16_t up_loss_pm = 0;  // 0xFFFF: no value
  bool operator==(const RelayLossReport&) const = default;
};
using Feedback = std::variant<Nack, RelayLossReport>;

// Reads a received kind-6 message as the datagram path does: a NACK needs at
// least 31 bytes, n in 1..64 and 11 + 2n body bytes; a relay report needs a
// 9-byte body. Everything else (keyframe requests included) is nullopt.
std::optional<Feedback> feedback_parse(ByteSpan message);

}  // namespace hv::records
