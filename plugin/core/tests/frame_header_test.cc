/*
 * Pins the frame header's byte layout from both sides. Writing and reading are first checked
 * separately against hand-written hex, so a mistake shared by the two functions can't cancel
 * itself out, and only then against each other in a round trip. Reading has two kinds of failure,
 * which the tests keep apart: a well-formed header with unplayable values returns false but still
 * fills the output, while a malformed or short one returns false and leaves it alone.
 */
#include "plugin/core/frame_header.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::plugin {
namespace {

using hv::testing::from_hex;

// Written from the layout: magic, version, codec, flags, stream id, sequence
// number, sample position, samples per channel, channels, reserved; all little-endian.
constexpr const char* kFlacFrame =
    "48 01 01 01  78 56 34 12  05 00 00 00  c0 12 00 00 00 00 00 00  c0 03  02  00  aa bb";
// The position is the sequence number times the frame length: 5 × 960 = 4800, or 0x12c0, stored as
// c0 12.
const FrameHeader kFlacHeader{CodecId::kFlac, 0x01, 0x12345678, 5, 4800, 960, 2};

TEST(FrameHeaderTest, WritesTheDocumentedLayout) {
  const uint8_t payload[] = {0xaa, 0xbb};
  std::vector<uint8_t> out(3, 0xee);  // replaced, not appended to
  writeFrameHeader(kFlacHeader, payload, sizeof payload, out);
  EXPECT_EQ(out, from_hex(kFlacFrame));
}

TEST(FrameHeaderTest, ReadsKnownFrames) {
  const struct {
    const char* name;
    const char* hex;
    // The expected return value. The limits are tested on both sides: 3840 samples (00 0f) pass
    // and 3841 (01 0f) do not.
    bool playable;
    FrameHeader want;
  } kCases[] = {
      {"flac, first of stream", kFlacFrame, true, kFlacHeader},
      {"opus, wrapped sequence, high position",
       "48 01 02 00  ff ff ff ff  ff ff ff ff  ff ff ff ff ff ff ff ff  00 0f  01  7f",
       true, {CodecId::kOpus, 0, 0xffffffff, 0xffffffff, ~0ull, 3840, 1}},
      {"pcm, one sample", "48 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  01 00  02  00",
       true, {CodecId::kPcm24, 0, 1, 0, 0, 1, 2}},
      {"zero samples", "48 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  00 00  02  00",
       false, {CodecId::kPcm24, 0, 1, 0, 0, 0, 2}},
      {"3841 samples", "48 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  01 0f  02  00",
       false, {CodecId::kPcm24, 0, 1, 0, 0, 3841, 2}},
      {"three channels", "48 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  c0 03  03  00",
       false, {CodecId::kPcm24, 0, 1, 0, 0, 960, 3}},
      {"no channel", "48 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  c0 03  00  00",
       false, {CodecId::kPcm24, 0, 1, 0, 0, 960, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.hex);
    FrameHeader h;
    EXPECT_EQ(readFrameHeader(bytes.data(), bytes.size(), h), c.playable);
    // Compared for unplayable frames too, since their fields must still be reported.
    EXPECT_EQ(h, c.want);
  }
}

TEST(FrameHeaderTest, RefusesWithoutTouchingTheOutput) {
  const auto good = from_hex(kFlacFrame);
  const struct {
    const char* name;
    size_t offset;
    uint8_t value;
  } kCases[] = {
      {"magic", 0, 0x49},
      {"sealed version", 1, 2},
      {"version 0", 1, 0},
      {"codec 3", 2, 3},
      {"codec 255", 2, 255},
  };
  // Differs from the good frame in every field, so even a partial write shows up.
  const FrameHeader sentinel{CodecId::kOpus, 9, 9, 9, 9, 9, 9};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    bytes[c.offset] = c.value;
    FrameHeader h = sentinel;
    EXPECT_FALSE(readFrameHeader(bytes.data(), bytes.size(), h));
    EXPECT_EQ(h, sentinel);
  }
  // The buffer stays whole and only the stated length shrinks, so a reader that ignored the length
  // would succeed here and fail the test.
  for (size_t len = 0; len < kSoundFrameHeaderLen; ++len) {
    FrameHeader h = sentinel;
    EXPECT_FALSE(readFrameHeader(good.data(), len, h)) << len;
    EXPECT_EQ(h, sentinel);
  }
}

TEST(FrameHeaderTest, RoundTripsWithAnyPayload) {
  // The position needs 64 bits: cut to 32, 0x80000001 × 960 would come back as 960.
  const FrameHeader h{CodecId::kOpus, 0, 0xdeadbeef, 0x80000001, 0x80000001ull * 960, 960, 2};
  for (size_t len : {size_t(0), size_t(1), size_t(1500)}) {
    std::vector<uint8_t> payload(len, 0x5a), out;
    writeFrameHeader(h, payload.data(), payload.size(), out);
    // Must stop the test on failure, because the payload comparison below steps past the header in
    // `out`.
    ASSERT_EQ(out.size(), kSoundFrameHeaderLen + len);
    FrameHeader back;
    EXPECT_TRUE(readFrameHeader(out.data(), out.size(), back));
    EXPECT_EQ(back, h);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + kSoundFrameHeaderLen, out.end()), payload);
  }
}

}  // namespace
}  // namespace hv::plugin
