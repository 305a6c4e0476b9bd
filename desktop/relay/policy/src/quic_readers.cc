/*
 * Reads what a relay sends over QUIC: the hello reply on the stream, then datagrams and the lists
 * of numbers in nack bodies. quic_hello_take gathers stream bytes until it returns true, after
 * which quic_judge_hello can decide on the gathered line. The datagram readers keep no state
 * between calls.
 */
#include "desktop/relay/policy/quic_readers.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/byte_reader.h"
#include "base/json.h"
#include "desktop/records/media_header.h"

namespace hv::relay {

// True means stop reading: a newline came or the reply is over its limit. The limit is tested
// before each chunk, so the reply can pass it by up to one chunk. The chunk with the newline is
// kept whole, and later chunks are left out.
bool quic_hello_take(Bytes& reply, ByteSpan received) {
  while (!received.empty()) {
    if (reply.size() > kQuicMaxHelloReplyLen) return true;
    const ByteSpan chunk = received.first(std::min(received.size(), kQuicHelloChunkLen));
    received = received.subspan(chunk.size());
    reply.insert(reply.end(), chunk.begin(), chunk.end());
    if (std::find(chunk.begin(), chunk.end(), uint8_t('\n')) != chunk.end()) return true;
  }
  return false;
}

HelloVerdict quic_judge_hello(ByteSpan reply) {
  std::string_view text = as_chars(reply);
  if (const auto lf = text.find('\n'); lf != std::string_view::npos) text = text.substr(0, lf);
  auto parsed = json_parse(text);
  if (!parsed) return {HelloVerdict::Kind::kFailed, "hello: " + std::string(parsed.error())};
  const nlohmann::json& v = *parsed;
  if (v.is_object()) {
    const auto ok = v.find("ok");
    // Only the boolean true counts; "ok":1 or "ok":"true" falls through to the code.
    if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) return {HelloVerdict::Kind::kOk, {}};
  }
  uint64_t code = 0;
  if (v.is_object()) {
    const auto c = v.find("code");
    if (c != v.end() && c->is_number_unsigned()) code = c->get<uint64_t>();
    // A json value can hold a non-negative number in signed form too; a negative one leaves the
    // code at 0.
    if (c != v.end() && c->is_number_integer() && !c->is_number_unsigned() && c->get<int64_t>() >= 0) {
      code = uint64_t(c->get<int64_t>());
    }
  }
  // These codes give kRefused, any other kFailed. {"ok":false,"code":403} is refused with "relay
  // said 403"; without a code the text is "relay said 0".
  const bool for_good = code == 401 || code == 403 || code == 410;
  return {for_good ? HelloVerdict::Kind::kRefused : HelloVerdict::Kind::kFailed,
          "relay said " + std::to_string(code)};
}

PathDatagram quic_read_datagram(ByteSpan d) {
  // The length test must stay first, as the bytes are indexed right after it. Whatever is not
  // feedback, a bare header included, goes to the owner.
  if (d.size() <= records::kMediaHeaderLen || d[0] != records::kMediaMagic ||
      d[2] != uint8_t(records::MediaKind::kFeedback)) {
    return OwnerDatagram{};
  }
  auto fb = records::feedback_parse(d);
  if (!fb) return DroppedFeedback{};
  return std::visit([](auto&& f) -> PathDatagram { return std::move(f); }, std::move(*fb));
}

std::vector<uint16_t> quic_parse_nack(ByteSpan body, size_t n) {
  std::vector<uint16_t> out;
  ByteReader r(body);
  if (!r.skip(11)) return out;
  // Bounded by the bytes present, so a large n cannot force a large allocation. With a 15-byte
  // body and n = 3, 4 bytes remain after the skip and two numbers come out.
  out.reserve(std::min(n, r.remaining() / 2));
  for (size_t i = 0; i < n; ++i) {
    uint16_t v;
    if (!r.read_u16_le(v)) break;  // the caller checked the length; never read past it
    out.push_back(v);
  }
  return out;
}

}  // namespace hv::relay
