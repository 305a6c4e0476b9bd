#include "desktop/recording/src/h264_access_unit.h"

#include "base/byte_writer.h"

namespace hv::recording {

std::vector<ByteSpan> split_nal_units(ByteSpan bytes) {
  std::vector<size_t> starts;
  const size_t len = bytes.size();
  for (size_t i = 0; i + 3 <= len;) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<ByteSpan> units;
  units.reserve(starts.size());
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t s = starts[k];
    size_t e = len;
    if (k + 1 < starts.size()) {
      // The zeros in front of the next start code are its 4-byte form or trailing padding.
      e = starts[k + 1] - 3;
      while (e > s && bytes[e - 1] == 0) --e;
    }
    if (e > s) units.push_back(bytes.subspan(s, e - s));
  }
  return units;
}

std::optional<Bytes> avc_config_from_access_unit(ByteSpan access_unit) {
  const auto units = split_nal_units(access_unit);
  const ByteSpan* sps = nullptr;
  const ByteSpan* pps = nullptr;
  for (const auto& u : units) {
    if (!sps && nal_type(u) == kNalSps && u.size() >= 4) sps = &u;
    if (!pps && nal_type(u) == kNalPps) pps = &u;
  }
  if (!sps || !pps) return std::nullopt;
  if (sps->size() > 0xFFFF || pps->size() > 0xFFFF) return std::nullopt;
  Bytes record;
  record.reserve(11 + sps->size() + pps->size());
  ByteWriter w(record);
  w.write_u8(1);           // configuration version
  w.write_u8((*sps)[1]);   // profile
  w.write_u8((*sps)[2]);   // profile compatibility
  w.write_u8((*sps)[3]);   // level
  w.write_u8(0xFF);        // reserved bits, 4-byte NAL lengths
  w.write_u8(0xE1);        // reserved bits, one sequence parameter set
  w.write_u16_be(static_cast<uint16_t>(sps->size()));
  w.write(*sps);
  w.write_u8(1);  // one picture parameter set
  w.write_u16_be(static_cast<uint16_t>(pps->size()));
  w.write(*pps);
  return record;
}

Bytes annexb_to_length_prefixed(ByteSpan access_unit) {
  Bytes out;
  out.reserve(access_unit.size() + 16);
  ByteWriter w(out);
  for (const auto& u : split_nal_units(access_unit)) {
    if (nal_type(u) == kNalAccessUnitDelimiter) continue;
    // A unit is a part of the input, so its length fits 32 bits for any real picture.
    w.write_u32_be(static_cast<uint32_t>(u.size()));
    w.write(u);
  }
  return out;
}

}  // namespace hv::recording
