// Splits and converts arbitrary bytes as H.264 access units. The length-
// prefixed form must hold exactly the units that are not delimiters, and a
// configuration record must quote its parameter sets.
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "desktop/recording/src/h264_access_unit.h"

using namespace hv;
using namespace hv::recording;

// Two passes over the same input: the units from split_nal_units are matched in order against the
// length-prefixed form, then any configuration record is parsed field by field. A mismatch aborts,
// which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan in(data, size);
  const auto units = split_nal_units(in);
  const Bytes prefixed = annexb_to_length_prefixed(in);
  ByteReader r(prefixed);
  for (const auto& u : units) {
    // Units are views into the input, so each must lie within it; the empty check comes first
    // because nal_type needs a header byte.
    if (u.empty() || u.data() < in.data() || u.data() + u.size() > in.data() + in.size()) std::abort();
    if (nal_type(u) == kNalAccessUnitDelimiter) continue;
    ByteReader body;
    // A 5-byte unit must take 9 bytes here, a 4-byte big-endian length and then its bytes
    // unchanged.
    if (!r.read_u32_be_prefixed(body) || body.remaining() != u.size() ||
        std::memcmp(body.view().data(), u.data(), u.size()) != 0) {
      std::abort();
    }
  }
  // Leftover bytes would mean output that matches no unit.
  if (!r.empty()) std::abort();
  if (const auto config = avc_config_from_access_unit(in)) {
    ByteReader c(*config);
    uint8_t version, profile, compat, level, lengths, num_sps, num_pps;
    ByteReader sps, pps;
    if (!c.read_u8(version) || !c.read_u8(profile) || !c.read_u8(compat) || !c.read_u8(level) ||
        !c.read_u8(lengths) || !c.read_u8(num_sps) || !c.read_u16_be_prefixed(sps) ||
        !c.read_u8(num_pps) || !c.read_u16_be_prefixed(pps) || !c.empty()) {
      std::abort();
    }
    // In 0xFF the low two bits, 3, mean 4-byte lengths; in 0xE1 the low five bits count one SPS.
    if (version != 1 || lengths != 0xFF || num_sps != 0xE1 || num_pps != 1) std::abort();
    // The size test guards the read of byte 1, the profile after the NAL header.
    if (sps.remaining() < 4 || sps.view()[1] != profile || nal_type(sps.view()) != kNalSps) std::abort();
    if (nal_type(pps.view()) != kNalPps) std::abort();
  }
  return 0;
}
