// Conversions of H.264 access units from the encoders' Annex B form (NAL units
// after 00 00 01 or 00 00 00 01 start codes) to what QuickTime and MP4 files
// hold: samples of NAL units prefixed by their 4-byte big-endian length, and
// the parameter sets as an AVC decoder configuration record (the payload of
// an "avcC" box). Pure functions over byte strings; safe on any input.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"

namespace hv::recording {

inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;
inline constexpr uint8_t kNalAccessUnitDelimiter = 9;

inline uint8_t nal_type(ByteSpan nal) { return nal.empty() ? 0 : nal[0] & 0x1F; }

// The non-empty NAL units of `bytes`, in order, as views into it. Bytes before
// the first start code belong to no unit; zero bytes before a start code are
// trimmed from the unit ahead of it, the last unit keeps its trailing zeros.
std::vector<ByteSpan> split_nal_units(ByteSpan bytes);

// A decoder configuration record from the first usable sequence parameter set
// (type 7, at least 4 bytes) and the first picture parameter set (type 8), or
// none when either is missing or longer than 65535 bytes.
std::optional<Bytes> avc_config_from_access_unit(ByteSpan access_unit);

// Every NAL unit but access unit delimiters, each after its 4-byte big-endian
// length. Empty when the input holds no start code.
Bytes annexb_to_length_prefixed(ByteSpan access_unit);

}  // namespace hv::recording
