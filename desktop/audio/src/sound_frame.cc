/*
 * Reads and writes the 24-byte little-endian header in front of each sound payload. Both functions
 * must keep the same field order and widths, since nothing in the bytes names a field.
 */
#include "desktop/audio/sound_frame.h"

#include "base/byte_reader.h"

namespace hv::audio {

std::string_view codec_label(CodecId codec) {
  switch (codec) {
    case CodecId::kPcm24:
      return "PCM 24-bit";
    case CodecId::kFlac:
      return "FLAC";
    case CodecId::kOpus:
      return "Opus";
  }
  return "";
}

std::optional<SoundFrame> sound_frame_parse(ByteSpan bytes) {
  ByteReader in(bytes);
  uint8_t magic, version, codec, flags, channels, reserved;
  uint32_t stream_id, sequence;
  uint64_t position;
  uint16_t samples;
  // The first read that runs short ends the chain, so no field is used unless all were read.
  if (!in.read_u8(magic) || !in.read_u8(version) || !in.read_u8(codec) || !in.read_u8(flags) ||
      !in.read_u32_le(stream_id) || !in.read_u32_le(sequence) || !in.read_u64_le(position) ||
      !in.read_u16_le(samples) || !in.read_u8(channels) || !in.read_u8(reserved)) {
    return std::nullopt;
  }
  // The codec is checked as a plain number before it is cast to CodecId below.
  if (magic != kSoundFrameMagic || version != hv::kSoundFrameVersion || codec > hv::kMaxCodecId) return std::nullopt;
  if (samples == 0 || samples > kSoundFrameMaxSamples || (channels != 1 && channels != 2)) return std::nullopt;
  return SoundFrame{{version, CodecId{codec}, flags, stream_id, sequence, position, samples, channels, reserved},
                    in.view()};
}

bool sound_frame_write_header(ByteWriter& out, CodecId codec, uint32_t stream_id, uint32_t sequence) {
  out.write_u8(kSoundFrameMagic);
  out.write_u8(hv::kSoundFrameVersion);
  out.write_u8(static_cast<uint8_t>(codec));
  out.write_u8(sequence == 0 ? hv::kSoundFrameFirstOfStream : 0);
  out.write_u32_le(stream_id);
  out.write_u32_le(sequence);
  // Widened before the multiplication, so the position does not wrap at 32 bits in a long stream.
  // It follows from the sequence alone, so skipped frames still advance it.
  out.write_u64_le(uint64_t{sequence} * kSoundFrameSamples);
  out.write_u16_le(kSoundFrameSamples);
  out.write_u8(2);
  out.write_u8(0);
  return out.ok();
}

}  // namespace hv::audio
