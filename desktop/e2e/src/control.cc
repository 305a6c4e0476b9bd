/*
 * Frames control messages as an op byte, a 64-bit epoch, a 32-bit payload length and the payload,
 * and unpacks a payload that holds a log of handshakes. Decoding demands exact lengths, so short
 * input and trailing bytes are both errors.
 */
#include "desktop/e2e/control.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace hv::e2e {
namespace {

// Two separate ranges are accepted, so 0x08 and 0x80 are refused. Encoding does not check this.
bool known_op(uint8_t op) { return (op >= 0x81 && op <= 0x89) || (op >= 0x01 && op <= 0x07); }

}  // namespace

Bytes control_encode(uint8_t op, uint64_t epoch, ByteSpan payload) {
  // Fixed-size writing: the exact size is known up front.
  Bytes out(kControlHeadLen + payload.size());
  ByteWriter w{MutableByteSpan(out)};
  w.write_u8(op);
  w.write_u64_be(epoch);
  w.write_u32_be(static_cast<uint32_t>(payload.size()));
  w.write(payload);
  return out;
}

Result<ControlMessage, std::string_view> control_decode(ByteSpan bytes) {
  ByteReader in(bytes);
  uint8_t op;
  uint64_t epoch;
  uint32_t len;
  if (!in.read_u8(op) || !in.read_u64_be(epoch) || !in.read_u32_be(len)) return Unexpected("ds short");
  if (!known_op(op)) return Unexpected("ds op");
  // The header takes 1 + 8 + 4 = 13 bytes, so a payload of 5 needs a message of exactly 18.
  if (len > kControlMaxPayload || in.remaining() != len) return Unexpected("ds length");
  return ControlMessage{op, epoch, in.view()};
}

Result<std::vector<LoggedHandshake>, std::string_view> handshake_log_decode(ByteSpan payload) {
  ByteReader in(payload);
  uint16_t count;
  if (!in.read_u16_be(count)) return Unexpected("log short");
  // The count is bounded before it sizes the reservation.
  if (count > kHandshakeLogMaxEntries) return Unexpected("log count");
  std::vector<LoggedHandshake> entries;
  entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t epoch;
    ByteReader body;
    if (!in.read_u64_be(epoch) || !in.read_u32_be_prefixed(body)) return Unexpected("log entry");
    entries.push_back({epoch, body.view()});
  }
  if (!in.empty()) return Unexpected("log trailing");
  return entries;
}

}  // namespace hv::e2e
