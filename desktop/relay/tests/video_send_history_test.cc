/*
 * Checks the store of sent video fragments from which lost ones can be sent again. Record files a
 * message by picture and fragment index, and ignores those that are not valid fragments. Lookup
 * returns the stored messages for a list of indices, or for a whole picture. Each record may also
 * evict older entries by age or total size, so the tests drive time and size through record alone.
 */
#include "desktop/relay/src/video_send_history.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

// A kind-2 fragment: 20-byte media header, 16-byte fragment header, payload.
Bytes fragment(uint32_t frame, uint16_t index, uint16_t count, size_t payload_len = 1,
               uint8_t kind = 2) {
  Bytes out;
  ByteWriter w(out);
  w.write_u8(0x4D);
  w.write_u8(1);
  w.write_u8(kind);
  w.write_u8(0);
  w.write_u32_le(0);
  w.write_u32_le(0);
  w.write_u64_le(0);
  w.write_u32_le(frame);
  w.write_u16_le(index);
  w.write_u16_le(count);
  for (int i = 0; i < 8; ++i) w.write_u8(0);
  // The payload repeats the index, so a fragment returned for the wrong index would not compare
  // equal.
  w.write(Bytes(payload_len, uint8_t(index)));
  return out;
}

TEST(VideoSendHistoryTest, IgnoresWhatIsNotAFragment) {
  VideoSendHistory h;
  const Clock::TimePoint t{10s};
  // An index must be below the count, and a count may be at most 512; 511 of 512 further down is
  // the last pair that passes.
  h.record(fragment(1, 5, 5), t);
  h.record(fragment(1, 0, 513), t);
  h.record(fragment(1, 0, 1, 0), t);  // 36 bytes: no payload
  h.record(fragment(1, 0, 1, 1, 4), t);  // camera video
  Bytes bad_magic = fragment(1, 0, 1);
  bad_magic[0] = 0x4E;
  h.record(bad_magic, t);
  EXPECT_EQ(h.size(), 0u);
  h.record(fragment(1, 511, 512), t);
  EXPECT_EQ(h.size(), 1u);
}

TEST(VideoSendHistoryTest, LooksUpFragmentsAndWholePictures) {
  VideoSendHistory h;
  const Clock::TimePoint t{10s};
  for (uint16_t i = 0; i < 3; ++i) h.record(fragment(7, i, 3), t);
  // The index 0xFFFF asks for the whole picture instead of one fragment.
  const uint16_t all[] = {0xFFFF};
  auto whole = h.lookup(7, all);
  ASSERT_EQ(whole.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(whole[i], fragment(7, i, 3));
  EXPECT_TRUE(h.lookup(8, all).empty());
  // Results come in the order asked for, and index 9, which is not stored, is skipped without a
  // gap.
  const uint16_t some[] = {2, 9, 0};
  auto part = h.lookup(7, some);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0], fragment(7, 2, 3));
  EXPECT_EQ(part[1], fragment(7, 0, 3));
  // Recording the same key again replaces it and keeps the byte count right.
  h.record(fragment(7, 1, 3, 50), t);
  EXPECT_EQ(h.size(), 3u);
  // Two messages of 37 bytes and one of 86 make 160; the 37 bytes of the replaced message must
  // have been subtracted.
  EXPECT_EQ(h.bytes(), 2 * fragment(7, 0, 3).size() + fragment(7, 1, 3, 50).size());
}

TEST(VideoSendHistoryTest, EvictsByAgeAndSize) {
  VideoSendHistory h;
  const Clock::TimePoint t{10s};
  h.record(fragment(1, 0, 2), t);
  h.record(fragment(1, 1, 2), t + 100ms);
  // The two fragments are 1200 and 1100 ms old by now, and both are past the age limit.
  h.record(fragment(2, 0, 1), t + 1200ms);  // evicts both of picture 1
  EXPECT_EQ(h.size(), 1u);
  const uint16_t all[] = {0xFFFF};
  EXPECT_TRUE(h.lookup(1, all).empty());

  VideoSendHistory big;
  const size_t len = 1 << 20;
  // Each message is 1048576 + 36 bytes, so 16 of them exceed 16 MiB by 576 bytes. All carry the
  // same time, so only size can evict them, oldest first.
  for (uint32_t f = 0; f < 17; ++f) big.record(fragment(f, 0, 1, len), t);
  EXPECT_LE(big.bytes(), VideoSendHistory::kMaxBytes);
  EXPECT_EQ(big.size(), 15u);  // 16 MiB holds 15 messages of 1 MiB plus headers
  EXPECT_TRUE(big.lookup(0, all).empty());
}

TEST(VideoSendHistoryTest, ForgetsThePictureCountWithFragmentZero) {
  VideoSendHistory h;
  const Clock::TimePoint t{10s};
  h.record(fragment(3, 0, 2), t);
  h.record(fragment(3, 1, 2), t + 500ms);
  // Fragment 0 is 1100 ms old and goes; fragment 1 is 600 ms old and stays.
  h.record(fragment(4, 0, 1), t + 1100ms);  // evicts fragment 0 only
  const uint16_t all[] = {0xFFFF};
  // A whole-picture lookup finds nothing once fragment 0 is gone, even though fragment 1 can still
  // be had by its own index.
  EXPECT_TRUE(h.lookup(3, all).empty());
  const uint16_t one[] = {1};
  EXPECT_EQ(h.lookup(3, one).size(), 1u);
}

}  // namespace
}  // namespace hv::relay
