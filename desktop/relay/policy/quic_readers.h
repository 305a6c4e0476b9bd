// The QUIC path's readers of what the relay sends: the hello reply and the
// datagrams the path keeps for itself (relay loss reports, NACKs and a NACK's
// indices). Pure functions over borrowed bytes, without Asio, so that the
// fuzz build links them. [any]
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "desktop/records/feedback.h"

namespace hv::relay {

// Past this many reply bytes the relay is not sending a hello reply.
inline constexpr size_t kQuicMaxHelloReplyLen = 4096;
inline constexpr size_t kQuicHelloChunkLen = 256;

// Appends stream bytes of the hello reply to `reply` in chunks of at most
// 256 bytes; true when reading stops: a chunk held a line feed, or a chunk
// came while the reply already held more than 4,096 bytes (it and the rest
// of `received` are then discarded).
bool quic_hello_take(Bytes& reply, ByteSpan received);

// The judgement of the relay's hello reply (the bytes before its first line
// feed, or all of them): accepted, refused for good (codes 401, 403, 410) or
// failed for now, with the reason "relay said N" or "hello: <parse error>".
struct HelloVerdict {
  enum class Kind { kOk, kRefused, kFailed };
  Kind kind = Kind::kFailed;
  std::string reason;
  bool operator==(const HelloVerdict&) const = default;
};
HelloVerdict quic_judge_hello(ByteSpan reply);

// A received datagram that goes to the link's owner as Media.
struct OwnerDatagram {};
// Feedback for the path that it drops: keyframe requests, malformed feedback.
struct DroppedFeedback {};
using PathDatagram = std::variant<OwnerDatagram, DroppedFeedback, records::RelayLossReport, records::Nack>;

// Sorts one received datagram: longer than the media header, magic "M" and
// kind 6 make it feedback for the path, read as a relay report or a NACK or
// else dropped; everything else is the owner's.
PathDatagram quic_read_datagram(ByteSpan datagram);

// The n indices of a NACK body (the message after its 20-byte header): the
// u16 values at body offset 11, 13, ...; the caller checked the length.
std::vector<uint16_t> quic_parse_nack(ByteSpan body, size_t n);

}  // namespace hv::relay
