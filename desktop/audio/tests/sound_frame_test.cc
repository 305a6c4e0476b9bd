/*
 * Checks the 24-byte little-endian header in front of a codec frame, both ways. Parsing turns
 * bytes into a SoundFrameHeader and the codec bytes after it, and sound_frame_is_stereo_block then
 * narrows what was accepted. Writing takes only the codec, stream id and sequence and fills in the
 * rest; the result is compared byte for byte and parsed back.
 */
#include "desktop/audio/sound_frame.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/hex.h"

namespace hv::audio {
namespace {

using testing::from_hex;

// Header fields as hex, from the documented layout: magic, version, codec,
// flags, stream id, sequence, sample position, samples per channel,
// channels, reserved.
constexpr const char* kHeader =
    "48 01 02 01  78 56 34 12  05 00 00 00  c0 12 00 00 00 00 00 00  c0 03  02  00";

TEST(SoundFrameTest, ParsesTheDocumentedLayout) {
  const Bytes bytes = from_hex(std::string(kHeader) + "aa bb");
  const auto f = sound_frame_parse(bytes);
  ASSERT_TRUE(f);
  // Read little-endian, c0 12 is 4800, the position of sequence 5 at 960 samples a frame, and c0
  // 03 is 960.
  EXPECT_EQ(f->header, (SoundFrameHeader{1, CodecId::kOpus, 1, 0x12345678, 5, 4800, 960, 2, 0}));
  EXPECT_EQ(Bytes(f->codec_frame.begin(), f->codec_frame.end()), from_hex("aa bb"));
  EXPECT_TRUE(sound_frame_is_stereo_block(f->header));
}

TEST(SoundFrameTest, ChecksTheHeader) {
  // A header can be accepted without being a stereo block, which takes 960 samples and two
  // channels: 480 samples or mono parse but do not qualify. The sample count 00 0f is 3840 and
  // still accepted, while 01 0f is 3841 and refused.
  const struct {
    const char* name;
    const char* hex;
    bool accepted;
    bool stereo_block;
  } kCases[] = {
      {"header only", "48 01 00 00 01000000 00000000 0000000000000000 c003 02 00", true, true},
      {"23 bytes", "48 01 00 00 01000000 00000000 0000000000000000 c003 02", false, false},
      {"magic", "49 01 00 00 01000000 00000000 0000000000000000 c003 02 00", false, false},
      {"sealed version 2", "48 02 00 00 01000000 00000000 0000000000000000 c003 02 00", false, false},
      {"version 0", "48 00 00 00 01000000 00000000 0000000000000000 c003 02 00", false, false},
      {"codec 3", "48 01 03 00 01000000 00000000 0000000000000000 c003 02 00", false, false},
      {"0 samples", "48 01 00 00 01000000 00000000 0000000000000000 0000 02 00", false, false},
      {"3840 samples", "48 01 00 00 01000000 00000000 0000000000000000 000f 02 00", true, false},
      {"3841 samples", "48 01 00 00 01000000 00000000 0000000000000000 010f 02 00", false, false},
      {"480 samples", "48 01 00 00 01000000 00000000 0000000000000000 e001 02 00", true, false},
      {"mono", "48 01 01 00 01000000 00000000 0000000000000000 c003 01 00", true, false},
      {"0 channels", "48 01 01 00 01000000 00000000 0000000000000000 c003 00 00", false, false},
      {"3 channels", "48 01 01 00 01000000 00000000 0000000000000000 c003 03 00", false, false},
      {"flags, position and reserved unchecked", "48 01 00 fe 01000000 00000000 ffffffffffffffff c003 02 ff",
       true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto f = sound_frame_parse(from_hex(c.hex));
    ASSERT_EQ(f.has_value(), c.accepted);
    if (f) {
      EXPECT_EQ(sound_frame_is_stereo_block(f->header), c.stereo_block);
    }
  }
}

TEST(SoundFrameTest, WritesTheSendersHeader) {
  // The position is the sequence times 960, so 5 gives 4800. The last row needs the product in 64
  // bits: 0xffffffff x 960 is 0x3bffffffc40 and would wrap in 32. The flags byte is 1 in the row
  // with sequence 0 and 0 in the others.
  const struct {
    CodecId codec;
    uint32_t stream_id, sequence;
    const char* want;
  } kCases[] = {
      {CodecId::kOpus, 0x12345678, 0, "48 01 02 01 78563412 00000000 0000000000000000 c003 02 00"},
      {CodecId::kFlac, 7, 5, "48 01 01 00 07000000 05000000 c012000000000000 c003 02 00"},
      {CodecId::kPcm24, 7, 0xffffffff, "48 01 00 00 07000000 ffffffff 40fcffffbf030000 c003 02 00"},
  };
  for (const auto& c : kCases) {
    Bytes out;
    ByteWriter w(out);
    ASSERT_TRUE(sound_frame_write_header(w, c.codec, c.stream_id, c.sequence));
    EXPECT_EQ(out, from_hex(c.want));
    const auto back = sound_frame_parse(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.sequence, c.sequence);
    EXPECT_TRUE(back->codec_frame.empty());
  }
  // One byte short of a header. A writer over a fixed array cannot grow as the one over Bytes
  // does, so the write must report failure.
  std::array<uint8_t, 23> small{};
  ByteWriter full(small);
  EXPECT_FALSE(sound_frame_write_header(full, CodecId::kOpus, 1, 1));
}

TEST(SoundFrameTest, LabelsEveryCodec) {
  EXPECT_EQ(codec_label(CodecId::kPcm24), "PCM 24-bit");
  EXPECT_EQ(codec_label(CodecId::kFlac), "FLAC");
  EXPECT_EQ(codec_label(CodecId::kOpus), "Opus");
}

}  // namespace
}  // namespace hv::audio
