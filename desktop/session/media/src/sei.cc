#include "desktop/session/media/sei.h"

#include <algorithm>
#include <optional>

namespace hv::session {
namespace {

constexpr uint8_t kNalSei = 6;
constexpr uint8_t kSeiUserDataUnregistered = 5;

// Appends RBSP bytes with an emulation prevention byte 0x03 wherever two
// zero bytes would otherwise be followed by a byte of 0..3.
void append_escaped(Bytes& out, ByteSpan rbsp) {
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

// Offset of the first start code (00 00 01, with the zero before it when it
// is a 4-byte code) whose NAL unit is a slice, if any.
std::optional<size_t> first_slice_start(ByteSpan au) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
    const uint8_t type = au[i + 3] & 0x1F;
    if (type == 1 || type == 5) return (i > 0 && au[i - 1] == 0) ? i - 1 : i;
    i += 2;
  }
  return std::nullopt;
}

}  // namespace

SeiId sei_id(const char (&text)[17]) {
  SeiId id{};
  std::copy_n(text, 16, id.begin());
  return id;
}

Bytes sei_user_data_build(const SeiId& id, ByteSpan payload) {
  Bytes rbsp;
  rbsp.reserve(payload.size() + 24);
  rbsp.push_back(kSeiUserDataUnregistered);
  size_t size = id.size() + payload.size();
  for (; size >= 255; size -= 255) rbsp.push_back(0xFF);
  rbsp.push_back(static_cast<uint8_t>(size));
  rbsp.insert(rbsp.end(), id.begin(), id.end());
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);  // rbsp_stop_one_bit and alignment

  Bytes unit = {0x00, 0x00, 0x00, 0x01, kNalSei};
  unit.reserve(unit.size() + rbsp.size() + rbsp.size() / 64 + 1);
  append_escaped(unit, rbsp);
  return unit;
}

Bytes sei_insert(ByteSpan access_unit, ByteSpan sei_unit) {
  const size_t at = first_slice_start(access_unit).value_or(access_unit.size());
  Bytes out;
  out.reserve(access_unit.size() + sei_unit.size());
  out.insert(out.end(), access_unit.begin(), access_unit.begin() + static_cast<ptrdiff_t>(at));
  out.insert(out.end(), sei_unit.begin(), sei_unit.end());
  out.insert(out.end(), access_unit.begin() + static_cast<ptrdiff_t>(at), access_unit.end());
  return out;
}

}  // namespace hv::session
