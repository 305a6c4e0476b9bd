/*
 * Writes and reads the little-endian header that precedes each payload of sound. Both functions go
 * through the fields in the same fixed order, so a change to one needs the same change in the
 * other.
 */
#include "plugin/core/frame_header.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace hv::plugin {

namespace {
constexpr uint16_t kMaxSamplesPerChannel = 3840;
}

void writeFrameHeader(const FrameHeader& h, const uint8_t* payload, size_t len,
                      std::vector<uint8_t>& out) {
  // Replaces what out held and may move its storage, so payload must not point into out.
  out.resize(kSoundFrameHeaderLen + len);
  ByteWriter w{MutableByteSpan(out)};
  w.write_u8(kSoundFrameMagic);
  w.write_u8(kSoundFrameVersion);
  w.write_u8(static_cast<uint8_t>(h.codec));
  w.write_u8(h.flags);
  w.write_u32_le(h.streamId);
  w.write_u32_le(h.seq);
  w.write_u64_le(h.samplePos);
  w.write_u16_le(h.samplesPerChannel);
  w.write_u8(h.channels);
  w.write_u8(0);
  if (len) w.write(ByteSpan(payload, len));
}

bool readFrameHeader(const uint8_t* bytes, size_t len, FrameHeader& out) {
  ByteReader in(bytes, len);
  uint8_t magic, version, codec, flags, channels, reserved;
  uint32_t streamId, seq;
  uint64_t samplePos;
  uint16_t samples;
  if (!in.read_u8(magic) || !in.read_u8(version) || !in.read_u8(codec) || !in.read_u8(flags) ||
      !in.read_u32_le(streamId) || !in.read_u32_le(seq) || !in.read_u64_le(samplePos) ||
      !in.read_u16_le(samples) || !in.read_u8(channels) || !in.read_u8(reserved)) {
    return false;
  }
  if (magic != kSoundFrameMagic || version != kSoundFrameVersion || codec > kMaxCodecId) return false;
  // Filled before the range checks, so out can change even when the result is false. Input that is
  // too short or has a wrong magic, version or codec leaves it untouched.
  out = FrameHeader{CodecId{codec}, flags, streamId, seq, samplePos, samples, channels};
  return samples >= 1 && samples <= kMaxSamplesPerChannel && (channels == 1 || channels == 2);
}

}  // namespace hv::plugin
