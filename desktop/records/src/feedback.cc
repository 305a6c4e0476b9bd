/*
 * Writes NACK and keyframe requests, and reads NACKs and relay loss reports. Each message is a
 * media header of the feedback kind, a sub-type byte and the fields of that sub-type.
 * feedback_parse checks the header first and then lets the sub-type choose the layout, so the
 * encoders and the parser must agree on field order.
 */
#include "desktop/records/feedback.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "desktop/records/media_header.h"

namespace hv::records {
namespace {

enum SubType : uint8_t { kNack = 1, kKeyframeRequest = 2, kRelayReport = 3 };

constexpr MediaHeader kFeedbackHeader{0, 0, 0, MediaKind::kFeedback, 0};

}  // namespace

Bytes proto_encode_nack(uint32_t target, uint32_t frame_id, std::span<const uint16_t> indices) {
  // Indices past kMaxNackIndices are dropped from the end, and the count byte below states the
  // shortened number.
  const size_t n = std::min(indices.size(), kMaxNackIndices);
  Bytes out;
  // 20 header bytes and 11 fixed ones, then two per index: three indices make 37.
  out.reserve(31 + 2 * n);
  ByteWriter w(out);
  media_header_write(kFeedbackHeader, w);
  w.write_u8(kNack);
  w.write_u32_le(target);
  w.write_u8(kStreamScreen);
  w.write_u8(static_cast<uint8_t>(n));
  w.write_u32_le(frame_id);
  for (size_t i = 0; i < n; ++i) w.write_u16_le(indices[i]);
  return out;
}

Bytes proto_encode_kf_request(uint32_t target) {
  Bytes out;
  out.reserve(26);
  ByteWriter w(out);
  media_header_write(kFeedbackHeader, w);
  w.write_u8(kKeyframeRequest);
  w.write_u32_le(target);
  w.write_u8(kStreamScreen);
  return out;
}

std::optional<Feedback> feedback_parse(ByteSpan message) {
  auto header = media_header_parse(message);
  if (!header || header->kind != MediaKind::kFeedback) return std::nullopt;
  ByteReader in(media_body(message));
  uint8_t sub;
  if (!in.read_u8(sub)) return std::nullopt;
  if (sub == kNack) {
    Nack nack;
    uint8_t n;
    // The count is checked against the bytes left before the vector is sized, so the reads in the
    // loop below cannot run short. Bytes after the last index are ignored.
    if (!in.read_u32_le(nack.target) || !in.read_u8(nack.stream_kind) || !in.read_u8(n) ||
        !in.read_u32_le(nack.frame_id) || n < 1 || n > kMaxNackIndices || in.remaining() < 2u * n) {
      return std::nullopt;
    }
    nack.indices.resize(n);
    for (auto& index : nack.indices) in.read_u16_le(index);
    return nack;
  }
  if (sub == kRelayReport) {
    RelayLossReport r;
    // Two bytes are passed over unread, and the room figure comes before the up figure.
    if (!in.skip(2) || !in.read_u16_le(r.down_loss_pm) || !in.read_u16_le(r.room_loss_pm) ||
        !in.read_u16_le(r.up_loss_pm)) {
      return std::nullopt;
    }
    return r;
  }
  // Other sub-types give nothing, the keyframe request included.
  return std::nullopt;
}

}  // namespace hv::records
