/*
 * Checks how a video picture is cut into messages and how a received message is parsed. The
 * encoder puts a media header and a video header before each piece of the picture and advances the
 * caller's sequence counter, which is passed by reference. The parser takes such a message apart
 * again and drops those whose fields are out of range. The encoder can produce messages that the
 * parser refuses, such as those of an empty picture or of one with too many fragments.
 */
#include "desktop/records/video_fragment.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::records {
namespace {

using hv::testing::from_hex;

// For tests that care about lengths and numbering alone: the content is filler and the other
// header fields are 0. `seq` moves on with each call, so a test can chain calls.
std::vector<Bytes> cut(size_t len, size_t chunk, uint32_t& seq) {
  const Bytes picture(len, 0x5a);
  return proto_fragment_encode(MediaKind::kScreenVideo, picture, 1, 0, 0, 0, 0, seq, 0, chunk);
}

// Pins the byte layout. Numbers are little-endian, so 8007 is 0x0780, or 1920. The two headers
// take 36 bytes and the payload follows directly.
TEST(VideoFragmentTest, KnownBytes) {
  const Bytes want = from_hex(
      "4d 01 02 01 00000000 09000000 2211000000000000"  // media header: kind 2, key, seq 9, sent_us 0x1122
      "04030201 0000 0100 01 00 8007 3804 0500"          // frame 0x01020304, index 0 of 1, format 1, 1920x1080, gen 5
      "aabbcc");
  uint32_t seq = 9;
  const auto msgs = proto_fragment_encode(MediaKind::kScreenVideo, from_hex("aabbcc"), 0x01020304, kFlagKeyframe,
                                          1920, 1080, 5, seq, 0x1122, 1100);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], want);
  // One message was made, so the counter now holds the number for the next one.
  EXPECT_EQ(seq, 10u);

  auto view = video_fragment_parse(want);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->media, (MediaHeader{0x1122, 0, 9, MediaKind::kScreenVideo, kFlagKeyframe}));
  EXPECT_EQ(view->video, (VideoFragmentHeader{0x01020304, 0, 1, 1920, 1080, 5, 1}));
  EXPECT_EQ(Bytes(view->payload.begin(), view->payload.end()), from_hex("aabbcc"));
}

TEST(VideoFragmentTest, CutsAtClampedChunk) {
  const struct {
    size_t len, chunk;
    std::vector<size_t> want_lens;
  } kCases[] = {
      {8192, 8192, {8192}},
      {8193, 8192, {8192, 1}},
      {300, 100, {256, 44}},          // below 256 behaves as 256
      {16385, 100000, {8192, 8192, 1}},  // above 8192 behaves as 8192
      {0, 1100, {0}},                 // an empty picture still gives one fragment
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.len << "/" << c.chunk);
    uint32_t seq = 0;
    const auto msgs = cut(c.len, c.chunk, seq);
    ASSERT_EQ(msgs.size(), c.want_lens.size());
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].size(), kFragmentPrefixLen + c.want_lens[i]);
      // The video header starts right after the media header, so that part is skipped before
      // parsing.
      auto h = video_header_parse(ByteSpan(msgs[i]).subspan(kMediaHeaderLen));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->index, i);
      EXPECT_EQ(h->count, msgs.size());
      EXPECT_EQ(media_header_parse(msgs[i])->seq, i);
    }
  }
}

// Three fragments take the numbers 0xFFFFFFFE, 0xFFFFFFFF and 0, which leaves 1 for the next
// picture. The counter is neither reset per picture nor stopped at its maximum.
TEST(VideoFragmentTest, SequenceCounterRunsAcrossPictures) {
  uint32_t seq = 0xFFFFFFFE;
  EXPECT_EQ(cut(600, 256, seq).size(), 3u);
  EXPECT_EQ(seq, 1u);
  const auto second = cut(10, 256, seq);
  EXPECT_EQ(media_header_parse(second[0])->seq, 1u);
  EXPECT_EQ(seq, 2u);
}

// Index and count are little-endian: `0102` is 0x0201, or 513, just above the limit, and `ff01`
// with `0002` is index 511 of 512. An index must stay below the count.
TEST(VideoFragmentTest, ReceiverDropsMalformed) {
  const struct { const char* name; const char* hex; } kCases[] = {
      {"empty picture (36 bytes)", "4d 01 02 00 00000000 00000000 0000000000000000 01000000 0000 0100 01 00 0000 0000 0000"},
      {"count 513", "4d 01 02 00 00000000 00000000 0000000000000000 01000000 0000 0102 01 00 0000 0000 0000 aa"},
      {"index = count", "4d 01 02 00 00000000 00000000 0000000000000000 01000000 0200 0200 01 00 0000 0000 0000 aa"},
      {"count 0", "4d 01 02 00 00000000 00000000 0000000000000000 01000000 0000 0000 01 00 0000 0000 0000 aa"},
      {"version 2", "4d 02 02 00 00000000 00000000 0000000000000000 01000000 0000 0100 01 00 0000 0000 0000 aa"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(video_fragment_parse(from_hex(c.hex)));
  }
  // count 512 with the last index is the largest accepted.
  EXPECT_TRUE(video_fragment_parse(
      from_hex("4d 01 04 00 00000000 00000000 0000000000000000 01000000 ff01 0002 01 00 0000 0000 0000 aa")));
}

// After 0xFFFF the value goes to 1, so 0 is never handed out as a next generation.
TEST(VideoFragmentTest, ShareGenerationSkipsZero) {
  EXPECT_EQ(share_generation_next(0), 1);
  EXPECT_EQ(share_generation_next(41), 42);
  EXPECT_EQ(share_generation_next(0xFFFF), 1);
}

TEST(VideoFragmentTest, HugePictureCountNeverWrapsIntoRange) {
  // 65537 fragments of 256 bytes would wrap a u16 count to 1.
  uint32_t seq = 0;
  const Bytes picture(65537 * 256, 0);
  const auto msgs = proto_fragment_encode(MediaKind::kScreenVideo, picture, 1, 0, 0, 0, 0, seq, 0, 256);
  ASSERT_EQ(msgs.size(), 65537u);
  // The count stops at 0xFFFF instead of wrapping. That is far above the 512 the receiver accepts,
  // so the fragment is dropped rather than taken for a picture of one piece. The header parser
  // alone does not apply this limit, which lets the next line read the count.
  EXPECT_FALSE(video_fragment_parse(msgs.back()));
  EXPECT_EQ(video_header_parse(ByteSpan(msgs.back()).subspan(kMediaHeaderLen))->count, 0xFFFF);
}

}  // namespace
}  // namespace hv::records
