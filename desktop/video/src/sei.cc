#include "desktop/video/sei.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "desktop/video/nal_split.h"

namespace hv::video {
namespace {

constexpr uint8_t kNalSei = 6;
constexpr uint8_t kUserDataUnregistered = 5;
// Payload types and sizes above this are not ours; the unit is skipped.
constexpr size_t kMaxSeiValue = 1'048'576;

// Appends RBSP bytes with emulation prevention: a 03 goes in wherever two
// zero bytes would be followed by 00, 01, 02 or 03.
class EscapedWriter {
 public:
  explicit EscapedWriter(Bytes& out) : out_(out) {}
  void put(uint8_t b) {
    if (zeros_ >= 2 && b <= 3) {
      out_.push_back(0x03);
      zeros_ = 0;
    }
    out_.push_back(b);
    zeros_ = b == 0 ? zeros_ + 1 : 0;
  }
  void put(ByteSpan bytes) {
    for (uint8_t b : bytes) put(b);
  }

 private:
  Bytes& out_;
  int zeros_ = 0;
};

// The RBSP of a NAL unit's payload: a 03 after two or more zero bytes is dropped.
Bytes unescape(ByteSpan payload) {
  Bytes rbsp;
  rbsp.reserve(payload.size());
  int zeros = 0;
  for (uint8_t b : payload) {
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

// A payload type or size: a run of 0xFF bytes plus one final byte, summed.
bool read_sei_value(ByteReader& in, size_t& out) {
  size_t sum = 0;
  uint8_t b = 0;
  do {
    if (!in.read_u8(b)) return false;
    sum += b;
    if (sum > kMaxSeiValue) return false;
  } while (b == 0xFF);
  out = sum;
  return true;
}

// The payload after `id` of the unit's first message, when it is ours.
std::optional<Bytes> first_message_payload(ByteSpan rbsp, const SeiId& id) {
  ByteReader in(rbsp);
  size_t type = 0, size = 0;
  ByteSpan body;
  if (!read_sei_value(in, type) || !read_sei_value(in, size) || type != kUserDataUnregistered || size < id.size() ||
      !in.read_span(size, body) || !std::equal(id.begin(), id.end(), body.begin())) {
    return std::nullopt;
  }
  return Bytes(body.begin() + id.size(), body.end());
}

}  // namespace

SeiId sei_id(const char (&text)[17]) {
  SeiId id{};
  std::copy_n(text, id.size(), id.begin());
  return id;
}

Bytes sei_user_data_build(const SeiId& id, ByteSpan payload) {
  Bytes unit = {0x00, 0x00, 0x00, 0x01, kNalSei};
  size_t size = id.size() + payload.size();
  unit.reserve(unit.size() + 2 + size / 255 + size + size / 64 + 2);
  EscapedWriter out(unit);
  out.put(kUserDataUnregistered);
  for (; size >= 255; size -= 255) out.put(0xFF);
  out.put(static_cast<uint8_t>(size));
  out.put(id);
  out.put(payload);
  out.put(0x80);  // rbsp_stop_one_bit and alignment
  return unit;
}

Bytes sei_insert(ByteSpan access_unit, ByteSpan sei_unit) {
  size_t at = access_unit.size();
  for (const NalUnit& nal : nal_split(access_unit)) {
    const int type = nal_type(access_unit, nal);
    if (type == 1 || type == 5) {
      at = nal.start;
      break;
    }
  }
  Bytes out;
  out.reserve(access_unit.size() + sei_unit.size());
  out.insert(out.end(), access_unit.begin(), access_unit.begin() + static_cast<ptrdiff_t>(at));
  out.insert(out.end(), sei_unit.begin(), sei_unit.end());
  out.insert(out.end(), access_unit.begin() + static_cast<ptrdiff_t>(at), access_unit.end());
  return out;
}

std::optional<Bytes> sei_user_data_parse(Bytes& access_unit, const SeiId& id) {
  const ByteSpan au(access_unit);
  for (const NalUnit& nal : nal_split(au)) {
    if (nal_type(au, nal) != kNalSei) continue;
    const Bytes rbsp = unescape(au.subspan(nal.header + 1, nal.end - nal.header - 1));
    std::optional<Bytes> payload = first_message_payload(rbsp, id);
    if (!payload) continue;
    access_unit.erase(access_unit.begin() + static_cast<ptrdiff_t>(nal.start),
                      access_unit.begin() + static_cast<ptrdiff_t>(nal.end));
    return payload;
  }
  return std::nullopt;
}

}  // namespace hv::video
