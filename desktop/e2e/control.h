// E2eControl: the small binary control messages between members and the relay
// that carry the group's handshakes and GroupInfos, and the handshake-log
// payload the relay replays. Big-endian: op (u8), epoch (u64), payload length
// (u32, at most 65536), payload. Decoders borrow the input's bytes and never
// allocate beyond the log's entry list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace hv::e2e {

inline constexpr size_t kControlHeadLen = 13;
inline constexpr uint32_t kControlMaxPayload = 65536;
inline constexpr uint16_t kHandshakeLogMaxEntries = 32;

// Relay to member.
inline constexpr uint8_t kOpHandshake = 0x81;
inline constexpr uint8_t kOpGroupInfo = 0x82;
inline constexpr uint8_t kOpHandshakeLog = 0x83;
inline constexpr uint8_t kOpRelayEpoch = 0x84;
inline constexpr uint8_t kOpRestartAbove = 0x85;
inline constexpr uint8_t kOpGroupInfoRequest = 0x86;
inline constexpr uint8_t kOpVoteRequest = 0x87;
inline constexpr uint8_t kOpStatement = 0x88;
inline constexpr uint8_t kOpRestart = 0x89;
// Member to relay.
inline constexpr uint8_t kOpCommit = 0x01;
inline constexpr uint8_t kOpPublishGroupInfo = 0x02;
inline constexpr uint8_t kOpJoinRequest = 0x03;
inline constexpr uint8_t kOpLogRequest = 0x04;
inline constexpr uint8_t kOpHandshakeRefused = 0x05;
inline constexpr uint8_t kOpGroupInfoRefused = 0x06;
inline constexpr uint8_t kOpVote = 0x07;

struct ControlMessage {
  uint8_t op;
  uint64_t epoch;
  ByteSpan payload;  // borrows the decoded bytes
};

struct LoggedHandshake {
  uint64_t epoch;
  ByteSpan handshake;  // borrows the payload
};

// Writes the 13-byte head and the payload; checks no limit.
Bytes control_encode(uint8_t op, uint64_t epoch, ByteSpan payload);
// Errors "ds short", "ds op", "ds length".
Result<ControlMessage, std::string_view> control_decode(ByteSpan bytes);
// Errors "log short", "log count", "log entry", "log trailing".
Result<std::vector<LoggedHandshake>, std::string_view> handshake_log_decode(ByteSpan payload);

}  // namespace hv::e2e
