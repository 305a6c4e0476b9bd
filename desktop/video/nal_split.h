// The NAL units of an H.264 Annex B access unit. A pure function over
// outside bytes; it never reads past them.
#pragma once

#include <cstddef>
#include <vector>

#include "base/bytes.h"

namespace hv::video {

// One NAL unit: `start` is its start code (the leading 00 of a 4-byte code
// included), `header` its NAL header byte, `end` the start of the next unit
// or the end of the data.
struct NalUnit {
  size_t start = 0;
  size_t header = 0;
  size_t end = 0;
  bool operator==(const NalUnit&) const = default;
};

// The NAL unit type: the low five bits of the header (1 non-IDR slice,
// 5 IDR slice, 6 SEI, 7 SPS, 8 PPS).
inline int nal_type(ByteSpan access_unit, const NalUnit& nal) { return access_unit[nal.header] & 0x1F; }

// Every unit behind a 00 00 01 start code, in order; a start code at the
// very end (no header byte) gives no unit. Start codes are not searched
// inside the bytes already taken as one.
std::vector<NalUnit> nal_split(ByteSpan access_unit);

}  // namespace hv::video
