#include "desktop/session/media/sei_reader.h"

#include <algorithm>

#include "base/byte_reader.h"

namespace hv::session {
namespace {

constexpr uint8_t kNalSei = 6;
constexpr uint8_t kSeiUserDataUnregistered = 5;

// The offset just past the next 00 00 01 at or after `from`, if any.
std::optional<size_t> next_start(ByteSpan au, size_t from) {
  for (size_t i = from; i + 2 < au.size(); ++i) {
    if (au[i + 2] > 1) {
      i += 2;  // none of the three bytes can start a code ending after i + 2
      continue;
    }
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) return i + 3;
  }
  return std::nullopt;
}

// The RBSP of one NAL unit's payload (after its header byte): 00 00 03 loses the 03.
Bytes unescape(ByteSpan nal) {
  Bytes rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (uint8_t b : nal) {
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

// A value coded as a run of 0xFF bytes plus one final byte.
bool read_sei_value(ByteReader& in, size_t& out) {
  size_t v = 0;
  uint8_t b = 0;
  do {
    if (!in.read_u8(b)) return false;
    v += b;
  } while (b == 0xFF);
  out = v;
  return true;
}

std::optional<Bytes> find_in_sei(ByteSpan rbsp, const SeiId& id) {
  ByteReader in(rbsp);
  // Messages follow one another until the trailing bits (0x80) or the end.
  while (in.remaining() > 1 || (in.remaining() == 1 && in.view()[0] != 0x80)) {
    size_t type = 0, size = 0;
    ByteSpan body;
    if (!read_sei_value(in, type) || !read_sei_value(in, size) || !in.read_span(size, body)) return std::nullopt;
    if (type != kSeiUserDataUnregistered || body.size() < id.size()) continue;
    if (std::equal(id.begin(), id.end(), body.begin())) return Bytes(body.begin() + id.size(), body.end());
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> sei_user_data_parse(ByteSpan au, const SeiId& id) {
  std::optional<size_t> at = next_start(au, 0);
  while (at && *at < au.size()) {
    const uint8_t type = au[*at] & 0x1F;
    if (type == 1 || type == 5) break;
    const std::optional<size_t> next = next_start(au, *at);
    if (type == kNalSei) {
      // The unit ends where the next start code begins (its leading zero of a
      // 4-byte code included).
      size_t end = next ? *next - 3 : au.size();
      while (end > *at + 1 && au[end - 1] == 0) --end;
      const Bytes rbsp = unescape(au.subspan(*at + 1, end - *at - 1));
      if (auto payload = find_in_sei(rbsp, id)) return payload;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace hv::session
