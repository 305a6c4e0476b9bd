/*
 * Checks how video fragments are put back together into pictures and handed out in order. Tests
 * feed data and parity fragments through fixture helpers, and each call returns the pictures it
 * released. Time is a plain value passed into the calls, so waits, repeat requests (NACKs) and
 * expiry are tested without sleeping. The recovery function is a parameter of the reassembler, so
 * tests can swap in one that works, one that fails or one that counts its calls. Output starts at
 * a complete keyframe and then follows the frame ids, which may wrap.
 */
#include "desktop/records/video_reassembler.h"

#include <gtest/gtest.h>

namespace hv::records {
namespace {

using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

// A k = 1 parity code for the tests: the parity shard is the XOR of the data
// shards zero padded to the shard size, so any one missing fragment is rebuilt.
std::optional<std::vector<Bytes>> xor_recover(std::span<const std::optional<Bytes>> data,
                                              std::span<const std::optional<Bytes>> parity,
                                              const fec::ParityParams& params) {
  if (parity.size() != 1) return std::nullopt;
  // The value data.size() stands for "nothing missing", as no valid index can equal it.
  size_t missing = data.size();
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i]) continue;
    // One XOR shard can rebuild one fragment, so a second gap means failure.
    if (missing != data.size()) return std::nullopt;
    missing = i;
  }
  std::vector<Bytes> out;
  for (const auto& d : data) out.push_back(d.value_or(Bytes()));
  // With all data present the parity shard is not needed, so this comes before the check for it.
  if (missing == data.size()) return out;
  if (!parity[0]) return std::nullopt;
  // Starting from the parity shard and XORing in each held fragment leaves the missing one.
  // Shorter fragments touch just their own bytes, which equals padding with zeros. No fragment may
  // be longer than the shard.
  Bytes shard = *parity[0];
  for (const auto& d : data)
    if (d)
      for (size_t j = 0; j < d->size(); ++j) shard[j] ^= (*d)[j];
  // Cuts the padding off again: the last fragment has its own length, the others share one.
  shard.resize(missing + 1 == data.size() ? params.last_size : params.fragment_size);
  out[missing] = shard;
  return out;
}

// Stands for a recovery that fails on any input, to reach the path where the receiver must ask for
// fragments again.
std::optional<std::vector<Bytes>> failing_recover(std::span<const std::optional<Bytes>>,
                                                  std::span<const std::optional<Bytes>>, const fec::ParityParams&) {
  return std::nullopt;
}

// Global because the recovery function is a plain function pointer target and has no object to
// keep state in.
int g_fill_calls = 0;
// Fills every missing slot with 0xEE bytes of its length.
std::optional<std::vector<Bytes>> fill_recover(std::span<const std::optional<Bytes>> data,
                                               std::span<const std::optional<Bytes>>,
                                               const fec::ParityParams& params) {
  ++g_fill_calls;
  std::vector<Bytes> out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Gives each rebuilt slot the length the parameters promise, so the picture size shows whether
    // they were passed on correctly.
    const size_t len = i + 1 == data.size() ? params.last_size : params.fragment_size;
    out.push_back(data[i].value_or(Bytes(len, 0xEE)));
  }
  return out;
}

// Holds one reassembler and a clock that moves just when a test changes `now_`. Derived fixtures
// choose another recovery function through the constructor.
class VideoReassemblerTest : public ::testing::Test {
 protected:
  explicit VideoReassemblerTest(FecRecoverFn recover = &xor_recover) : r_(recover) {}

  // Feeds one data fragment and returns what it released, which can be several pictures. The send
  // time is 1000 plus the id, so a test can tell which picture a time belongs to.
  std::vector<CompletedPicture> frag(uint32_t id, uint16_t index, uint16_t count, bool key, Bytes payload = {1}) {
    const MediaHeader m{1000 + id, 7, seq_++, MediaKind::kScreenVideo, uint8_t(key ? kFlagKeyframe : 0)};
    const VideoFragmentHeader v{id, index, count, 640, 360, 3, 1};
    return video_rx_fragment(r_, m, v, payload, now_);
  }
  // A whole picture of `count` one-byte fragments.
  std::vector<CompletedPicture> picture(uint32_t id, bool key, uint16_t count = 1) {
    std::vector<CompletedPicture> out;
    // Each payload byte is its index, so three fragments in the right order give the data 0, 1, 2.
    for (uint16_t i = 0; i < count; ++i)
      for (auto& p : frag(id, i, count, key, {uint8_t(i)})) out.push_back(std::move(p));
    return out;
  }
  // `index` counts parity shards, while `count` is still the number of data fragments in the
  // picture. Parity messages do not use up a number from `seq_`.
  std::vector<CompletedPicture> parity(uint32_t id, uint16_t index, uint16_t count, bool key,
                                       const fec::ParityParams& params, Bytes shard) {
    const MediaHeader m{1000 + id, 7, 0, MediaKind::kParity, uint8_t(key ? kFlagKeyframe : 0)};
    const VideoFragmentHeader v{id, index, count, 640, 360, 3, 1};
    return video_rx_parity(r_, m, v, params, shard, now_);
  }
  // Keeps the order in which pictures were handed out, as the tests check order as well as
  // content.
  static std::vector<uint32_t> ids(const std::vector<CompletedPicture>& pics) {
    std::vector<uint32_t> out;
    for (const auto& p : pics) out.push_back(p.frame_id);
    return out;
  }
  // Hands out keyframe `id` so that next = id + 1.
  void start_at(uint32_t id) { ASSERT_EQ(ids(picture(id, true)), std::vector<uint32_t>{id}); }

  VideoReassembler r_;
  TimePoint now_ = TimePoint{} + 1h;
  uint32_t seq_ = 0;
};

// Picture 7 is complete but no keyframe, so nothing can start there, and it is dropped once
// keyframe 8 goes out. From then on each following picture is released as soon as it is complete.
TEST_F(VideoReassemblerTest, StartsAtNewestCompleteKeyframe) {
  EXPECT_TRUE(picture(7, false).empty());
  const auto out = picture(8, true, 3);
  ASSERT_EQ(ids(out), std::vector<uint32_t>{8});
  EXPECT_EQ(out[0].data, (Bytes{0, 1, 2}));
  EXPECT_EQ(out[0].sent_us, 1008u);
  EXPECT_TRUE(out[0].keyframe);
  EXPECT_EQ(out[0].width, 640);
  EXPECT_FALSE(r_.is_pending(7));
  EXPECT_EQ(ids(picture(9, false)), std::vector<uint32_t>{9});
  EXPECT_EQ(ids(picture(10, false)), std::vector<uint32_t>{10});
  EXPECT_EQ(r_.counters().delivered, 3u);
}

// Picture 3 is complete but must wait for 2. The fragment that completes 2 then releases both in
// one call. The repeated fragment must not replace the first copy, which is why the data ends in
// 0xbb and not 0xcc.
TEST_F(VideoReassemblerTest, HandsOutInOrderWhateverTheArrivalOrder) {
  start_at(1);
  EXPECT_TRUE(frag(2, 1, 2, false, {0xbb}).empty());
  EXPECT_TRUE(picture(3, false).empty());
  EXPECT_TRUE(frag(2, 1, 2, false, {0xcc}).empty());  // duplicate ignored
  const auto out = frag(2, 0, 2, false, {0xaa});
  ASSERT_EQ(ids(out), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(out[0].data, (Bytes{0xaa, 0xbb}));
  EXPECT_TRUE(frag(1, 0, 1, true).empty());  // older than next: refused
  EXPECT_EQ(r_.num_pending(), 0u);
}

// Id 0 follows 0xFFFFFFFF, so the complete picture 0 is held back, not taken for an old one, and
// goes out behind its predecessor.
TEST_F(VideoReassemblerTest, FrameIdsWrap) {
  start_at(0xFFFFFFFE);
  EXPECT_TRUE(frag(0, 0, 2, false).empty());
  EXPECT_TRUE(frag(0, 1, 2, false).empty());
  EXPECT_EQ(ids(picture(0xFFFFFFFF, false)), (std::vector<uint32_t>{0xFFFFFFFF, 0}));
}

// A jump from 10 to 13 adds entries for 11 and 12, so four are pending. The jump from 13 to 50 is
// too wide and adds just picture 50 itself, which makes five.
TEST_F(VideoReassemblerTest, CreatesPlaceholdersForShortGapsOnly) {
  frag(10, 3, 4, false);
  EXPECT_EQ(r_.num_pending(), 1u);  // no highest yet: no placeholders
  video_rx_reset(r_);
  start_at(9);
  frag(10, 0, 2, false);  // next = 10, highest = 10
  frag(13, 0, 2, false);
  EXPECT_TRUE(r_.is_pending(11));
  EXPECT_TRUE(r_.is_pending(12));
  EXPECT_EQ(r_.num_pending(), 4u);
  frag(50, 0, 2, false);
  EXPECT_EQ(r_.num_pending(), 5u);
}

// Picture 65 pushes out the oldest, picture 1, rather than being refused.
TEST_F(VideoReassemblerTest, KeepsAtMost64Pictures) {
  for (uint32_t id = 1; id <= 65; ++id) frag(id, 0, 2, false);
  EXPECT_EQ(r_.num_pending(), 64u);
  EXPECT_FALSE(r_.is_pending(1));
  EXPECT_TRUE(r_.is_pending(65));
  // Placeholders count against the cap as well.
  video_rx_reset(r_);
  start_at(100);
  // These are 40 pictures, fewer than the cap, so it can be reached only through the placeholders
  // between them.
  for (uint32_t id = 101; id < 101 + 40 * 31; id += 31) frag(id, 0, 2, false);
  EXPECT_LE(r_.num_pending(), 64u);
}

TEST_F(VideoReassemblerTest, KeepsMemoryCaps) {
  // One fragment over 4 MiB of picture data is dropped.
  frag(1, 0, 2, false, Bytes(kMaxPictureDataLen + 1, 0));
  EXPECT_EQ(r_.buffered_len(), 0u);
  // At most 16 MiB in all.
  for (uint32_t id = 2; id <= 6; ++id) frag(id, 0, 2, false, Bytes(kMaxPictureDataLen, 0));
  // Five pictures at the maximum size were offered, 20 MiB in all. Exactly the cap is held,
  // because four of them fill it.
  EXPECT_EQ(r_.buffered_len(), kMaxBufferedLen);
  video_rx_reset(r_);
  EXPECT_EQ(r_.buffered_len(), 0u);
}

// A complete keyframe needs no earlier picture, so 5 goes out at once although 2 is unfinished.
// Picture 4 never sent a fragment and still counts as lost.
TEST_F(VideoReassemblerTest, SkipsAheadToNewerCompleteKeyframe) {
  start_at(1);
  frag(2, 0, 2, false);
  picture(3, false);
  const auto out = picture(5, true);
  EXPECT_EQ(ids(out), std::vector<uint32_t>{5});
  EXPECT_EQ(r_.counters().lost, 2u);  // 2 and 4; complete 3 is dropped, not lost
  EXPECT_EQ(r_.next(), 6u);
}

// Parity makes the wait shorter at 10 and 100 ms round trip, while at 1000 ms both modes give 700
// ms.
TEST_F(VideoReassemblerTest, RepairWait) {
  const struct { int rtt_ms; bool parity; int want_ms; } kCases[] = {
      {100, false, 330}, {100, true, 145}, {10, true, 60}, {10, false, 150}, {1000, false, 700}, {1000, true, 700},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.rtt_ms << " " << c.parity);
    // A fresh object per case, because a parity fragment seen in one case would change the mode in
    // the next.
    VideoReassembler r(&xor_recover);
    if (c.parity) video_rx_parity(r, {}, {}, {}, {}, now_);  // even a refused parity fragment counts
    EXPECT_EQ(video_rx_repair_wait(r, std::chrono::milliseconds(c.rtt_ms), now_ + 2999ms),
              std::chrono::milliseconds(c.want_ms));
  }
  VideoReassembler r(&xor_recover);
  video_rx_parity(r, {}, {}, {}, {}, now_);
  // The parity mode ends exactly 3 s after the last parity fragment: at 2999 ms the table still
  // gets 145 ms for this round trip, here it is back to 330 ms.
  EXPECT_EQ(video_rx_repair_wait(r, 100ms, now_ + 3s), 330ms);
}

TEST_F(VideoReassemblerTest, RecoversMissingFragmentFromParity) {
  start_at(1);
  const Bytes f0(10, 0x11), f2(4, 0x33);
  Bytes p(10, 0);
  const Bytes f1(10, 0x22);
  // Builds the shard as the sender would: the last fragment has 4 bytes and counts as 0 beyond
  // them.
  for (size_t i = 0; i < 10; ++i) p[i] = f0[i] ^ f1[i] ^ (i < 4 ? f2[i] : 0);
  // The values are parity count, shard size, fragment size and last size. The rebuilt picture is
  // therefore 10 + 10 + 4 = 24 bytes.
  const fec::ParityParams params{1, 10, 10, 4};
  frag(2, 0, 3, false, f0);
  frag(2, 2, 3, false, f2);
  const auto out = parity(2, 0, 3, false, params, p);
  ASSERT_EQ(ids(out), std::vector<uint32_t>{2});
  Bytes want(24);
  std::copy(f0.begin(), f0.end(), want.begin());
  std::copy(f1.begin(), f1.end(), want.begin() + 10);
  std::copy(f2.begin(), f2.end(), want.begin() + 20);
  EXPECT_EQ(out[0].data, want);
  EXPECT_TRUE(out[0].repaired);
  EXPECT_EQ(r_.counters().repaired, 1u);
  // Handing out the picture must also release the bytes that were buffered for it.
  EXPECT_EQ(r_.buffered_len(), 0u);
}

// One fragment is missing, so a single accepted shard would complete the picture. An empty result
// thus shows that the shard was refused.
TEST_F(VideoReassemblerTest, RefusesParityThatDoesNotFitThePicture) {
  start_at(1);
  frag(2, 0, 3, false, Bytes(10, 1));
  frag(2, 2, 3, false, Bytes(4, 1));
  const struct { const char* name; fec::ParityParams params; size_t shard_len; uint16_t index; } kCases[] = {
      {"odd shard size", {1, 9, 9, 4}, 9, 0},
      {"shard bytes short", {1, 10, 10, 4}, 9, 0},
      {"index past parity count", {1, 10, 10, 4}, 10, 1},
      {"fragment size 0 with 3 fragments", {1, 10, 0, 4}, 10, 0},
      {"last size 0", {1, 10, 10, 0}, 10, 0},
      {"no parity", {0, 10, 10, 4}, 10, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(parity(2, c.index, 3, false, c.params, Bytes(c.shard_len, 0)).empty());
    // Just the two data fragments, 10 + 4 bytes, may be held; a refused shard must not take up
    // buffer space.
    EXPECT_EQ(r_.buffered_len(), 14u);
  }
}

// The counter is global and outlives a test, so the constructor sets it back to 0 before each one.
class FillRecoverTest : public VideoReassemblerTest {
 protected:
  FillRecoverTest() : VideoReassemblerTest(&fill_recover) { g_fill_calls = 0; }
};

// The first parity shard fixes the parameters for its picture. One data fragment and two shards
// make the three pieces needed, so the shard with last size 3 must not count, and recovery runs
// first when the matching one arrives.
TEST_F(FillRecoverTest, IgnoresParityWithOtherParameters) {
  start_at(1);
  frag(2, 0, 3, false, Bytes(10, 1));
  parity(2, 0, 3, false, {2, 10, 10, 4}, Bytes(10, 0));
  EXPECT_TRUE(parity(2, 1, 3, false, {2, 10, 10, 3}, Bytes(10, 0)).empty());  // other last size: ignored
  EXPECT_EQ(g_fill_calls, 0);
  const auto out = parity(2, 1, 3, false, {2, 10, 10, 4}, Bytes(10, 0));
  EXPECT_EQ(g_fill_calls, 1);
  ASSERT_EQ(ids(out), std::vector<uint32_t>{2});
  EXPECT_EQ(out[0].data.size(), 24u);
}

// Uses the same helpers, but every recovery attempt fails.
class FailingRecoverTest : public VideoReassemblerTest {
 protected:
  FailingRecoverTest() : VideoReassemblerTest(&failing_recover) {}
};

// Two data fragments and one shard are enough to try recovery, which fails here. The picture must
// stay pending so that it can still be completed by a repeated fragment.
TEST_F(FailingRecoverTest, FailedRecoveryFallsBackToNacks) {
  start_at(1);
  frag(2, 0, 3, false, Bytes(10, 1));
  frag(2, 2, 3, false, Bytes(4, 1));
  EXPECT_TRUE(parity(2, 0, 3, false, {1, 10, 10, 4}, Bytes(10, 0)).empty());
  EXPECT_EQ(r_.num_pending(), 1u);
  now_ += 20ms;
  // The wait is still the short one, as it depends on parity having arrived and not on whether
  // recovery worked.
  const auto wait = video_rx_repair_wait(r_, 100ms, now_);
  EXPECT_EQ(wait, 145ms);
  // The plain rule: the empty slot below the highest filled one.
  EXPECT_EQ(video_rx_collect_nacks(r_, now_, 170ms, wait), (std::vector<NackEntry>{{2, {1}}}));
  // The late fragment still completes the picture, counted as NACKed.
  const auto out = frag(2, 1, 3, false, Bytes(10, 1));
  ASSERT_EQ(ids(out), std::vector<uint32_t>{2});
  EXPECT_TRUE(out[0].nacked);
  EXPECT_FALSE(out[0].repaired);
  EXPECT_EQ(r_.counters().after_nack, 1u);
}

// Slots 1 and 3 are empty and 2 is the highest filled one. At 20 ms just slot 1 is a sure gap,
// since 3 may still be on its way. Requests go out at 20, 190 and 360 ms, each 170 ms after the
// one before; at 100 ms just 80 ms have passed.
TEST_F(VideoReassemblerTest, CollectsNacksWithSpacingAndLimit) {
  start_at(1);
  frag(2, 0, 4, false);
  frag(2, 2, 4, false);
  video_rx_repair_wait(r_, 100ms, now_);
  const auto wait = 700ms;  // long enough that the NACK limit, not the wait, ends the asking
  const auto spacing = 170ms;
  EXPECT_TRUE(video_rx_collect_nacks(r_, now_ + 10ms, spacing, wait).empty());  // last fragment too fresh
  EXPECT_EQ(video_rx_collect_nacks(r_, now_ + 20ms, spacing, wait), (std::vector<NackEntry>{{2, {1}}}));
  EXPECT_TRUE(video_rx_collect_nacks(r_, now_ + 100ms, spacing, wait).empty());  // spacing not yet over
  // Idle now: the slots after the highest filled one are asked for too.
  EXPECT_EQ(video_rx_collect_nacks(r_, now_ + 190ms, spacing, wait), (std::vector<NackEntry>{{2, {1, 3}}}));
  EXPECT_EQ(video_rx_collect_nacks(r_, now_ + 360ms, spacing, wait), (std::vector<NackEntry>{{2, {1, 3}}}));
  EXPECT_TRUE(video_rx_collect_nacks(r_, now_ + 530ms, spacing, wait).empty());  // three NACKs already
}

// The requests follow the picture order across the id wrap, not the numeric order. A placeholder
// has no known fragment count, so the single index 0xFFFF asks for the whole picture.
TEST_F(VideoReassemblerTest, NacksWholeMissingPicturesInOrderFromNext) {
  start_at(0xFFFFFFFD);
  frag(0xFFFFFFFE, 0, 2, false);
  frag(2, 0, 2, false);  // placeholders 0xFFFFFFFF, 0 and 1
  const auto got = video_rx_collect_nacks(r_, now_ + 50ms, 170ms, 330ms);
  // Picture 2 is idle, so its slot after the one filled is asked for as well.
  const std::vector<NackEntry> want = {
      {0xFFFFFFFE, {1}}, {0xFFFFFFFF, {0xFFFF}}, {0, {0xFFFF}}, {1, {0xFFFF}}, {2, {1}}};
  EXPECT_EQ(got, want);
}

// In this mode an unfinished picture is left alone at 20 ms, as more parity may still fill the
// gaps. The count held includes the shard: one data fragment plus one of the two parity shards.
TEST_F(VideoReassemblerTest, ParityModeNacksOnlyWhatParityCannotCover) {
  start_at(1);
  frag(2, 0, 5, false, Bytes(10, 1));
  parity(2, 0, 5, false, {2, 10, 10, 10}, Bytes(10, 0));
  const auto wait = video_rx_repair_wait(r_, 100ms, now_);
  // Held 2 of 5: ask for (5 - 2) + 1 = 4 slots once idle.
  EXPECT_TRUE(video_rx_collect_nacks(r_, now_ + 20ms, 170ms, wait).empty());
  EXPECT_EQ(video_rx_collect_nacks(r_, now_ + 50ms, 170ms, wait), (std::vector<NackEntry>{{2, {1, 2, 3, 4}}}));
}

// With a wait of 330 ms, picture 2 survives the check at 300 ms and is given up at 340 ms. Picture
// 3 is complete but not a keyframe, so it cannot be handed out without 2, and a new keyframe is
// needed.
TEST_F(VideoReassemblerTest, ExpiryGivesUpNextAndAsksForKeyframe) {
  start_at(1);
  frag(2, 0, 2, false);
  picture(3, false);
  const auto wait = video_rx_repair_wait(r_, 100ms, now_);
  EXPECT_FALSE(video_rx_expire(r_, now_ + 300ms, wait).keyframe_needed);
  EXPECT_EQ(r_.counters().lost, 0u);
  const auto res = video_rx_expire(r_, now_ + 340ms, wait);
  EXPECT_TRUE(res.keyframe_needed);
  EXPECT_TRUE(res.pictures.empty());
  EXPECT_EQ(r_.counters().lost, 1u);
  EXPECT_TRUE(r_.resyncing());
  // In resync mode a keyframe is asked for again once the limit (1.2 s) has passed.
  now_ += 340ms;
  // The limit runs from the request made at 340 ms and must be exceeded: 1200 ms is not enough,
  // 1201 ms is.
  EXPECT_FALSE(video_rx_expire(r_, now_ + 1200ms, wait).keyframe_needed);
  EXPECT_TRUE(video_rx_expire(r_, now_ + 1201ms, wait).keyframe_needed);
  // A complete keyframe ends the resync.
  now_ += 1300ms;
  EXPECT_EQ(ids(picture(9, true)), std::vector<uint32_t>{9});
  EXPECT_FALSE(r_.resyncing());
}

// Picture 2 is given up as usual, but part of a newer keyframe is already here, so no request is
// made and the case is counted instead. The second half of picture 3 then restarts the output.
TEST_F(VideoReassemblerTest, ExpiryNotesArrivingKeyframe) {
  start_at(1);
  frag(2, 0, 2, false);
  const auto wait = video_rx_repair_wait(r_, 100ms, now_);
  // The clock moves before the keyframe fragment is fed, so that fragment is fresh when expiry
  // runs.
  now_ += 340ms;
  frag(3, 0, 2, true);  // a keyframe on its way
  const auto res = video_rx_expire(r_, now_, wait);
  EXPECT_FALSE(res.keyframe_needed);
  EXPECT_EQ(r_.counters().keyframe_arriving, 1u);
  EXPECT_EQ(r_.counters().lost, 1u);
  EXPECT_EQ(ids(frag(3, 1, 2, true)), std::vector<uint32_t>{3});
}

// Expiry needs something newer than the picture being waited for. With nothing behind it, picture
// 2 is kept even after 10 s, far beyond the wait.
TEST_F(VideoReassemblerTest, NothingNewerThanNextKeepsWaiting) {
  start_at(1);
  frag(2, 0, 2, false);
  EXPECT_FALSE(video_rx_expire(r_, now_ + 10s, 330ms).keyframe_needed);
  EXPECT_EQ(r_.counters().lost, 0u);
  EXPECT_TRUE(r_.is_pending(2));
}

// A reset drops the pending pictures and the position in the stream, while the totals carry on:
// the one delivered picture is still counted.
TEST_F(VideoReassemblerTest, ResetKeepsCounters) {
  start_at(1);
  frag(2, 0, 2, false);
  video_rx_reset(r_);
  EXPECT_EQ(r_.num_pending(), 0u);
  EXPECT_TRUE(r_.resyncing());
  EXPECT_FALSE(r_.next());
  EXPECT_EQ(r_.counters().delivered, 1u);
  EXPECT_TRUE(picture(3, false).empty());  // waits for a keyframe again
}

}  // namespace
}  // namespace hv::records
