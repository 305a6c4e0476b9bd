/*
 * Tests the queue of dubbed speech clips. dub_push adds a member's clip with its gain, and each
 * dub_mix_block call fills one block of 960 samples from the oldest clips on, then reports a
 * change of speaker as the one before and the one now. The cases cover block borders, clearing,
 * the length limit, gain limits, muting, empty clips and mixing without allocation.
 */
#include "desktop/session/dub_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "testing/alloc/no_alloc.h"

namespace hv::session {
namespace {

using Block = std::array<float, kDubBlockLen>;

DubSpeakerChange mix(DubQueue& q, Block& block) { return dub_mix_block(q, block); }

TEST(DubQueueTest, ReportsTheSpeakerOfTheFirstClipOfEachBlock) {
  DubQueue q;
  Block block;
  // 40 samples longer than a block, so the clip runs over into the second block and the next clip
  // starts in the middle of it.
  dub_push(q, 7, std::vector<float>(1000, 0.5f), 1.0f);
  dub_push(q, 9, std::vector<float>(960, 0.25f), 2.0f);

  EXPECT_EQ(mix(q, block), (DubSpeakerChange{std::nullopt, 7u}));
  EXPECT_EQ(block[959], 0.5f);

  // 40 samples of the first clip, then the second at its gain; still member 7's block.
  EXPECT_EQ(mix(q, block), DubSpeakerChange{});
  EXPECT_EQ(block[39], 0.5f);
  EXPECT_EQ(block[40], 0.5f);  // 0.25 at gain 2
  EXPECT_EQ(block[959], 0.5f);

  EXPECT_EQ(mix(q, block), (DubSpeakerChange{7u, 9u}));  // the last 40 of member 9's clip
  EXPECT_EQ(block[39], 0.5f);
  // The rest of the block, full of the last one's speech before, is silent.
  EXPECT_TRUE(std::all_of(block.begin() + 40, block.end(), [](float x) { return x == 0.0f; }));

  // The end of speech is reported with the first block that has no clip at all, not with the block
  // in which the last clip ran out.
  EXPECT_EQ(mix(q, block), (DubSpeakerChange{9u, std::nullopt}));
  EXPECT_EQ(block[0], 0.0f);
  EXPECT_EQ(mix(q, block), DubSpeakerChange{});  // silence stays silence
}

// Every sample of every block, over clips that start and end at odd places
// of a block (the scaling loop's vector and tail parts).
TEST(DubQueueTest, PlaysEverySampleOfEachClipAtItsGain) {
  DubQueue q;
  const struct {
    size_t len;
    float gain;
  } kClips[] = {{1, 1.0f}, {3, 0.5f}, {7, 2.0f}, {961, 0.25f}, {1000, 1.5f}, {17, 0.75f}};
  std::vector<float> want;
  uint32_t speaker = 1;
  for (const auto& c : kClips) {
    std::vector<float> samples(c.len);
    // Each sample differs from its neighbours, so a shifted or repeated one shows up. Steps of
    // 1/4096 and gains in quarters are exact in a float, so the values can be compared for
    // equality.
    for (size_t i = 0; i < c.len; ++i) samples[i] = float(want.size() + i) / 4096.0f - 0.25f;
    for (float x : samples) want.push_back(x * c.gain);
    dub_push(q, speaker++, std::move(samples), c.gain);
  }
  // Pads with silence to whole blocks: the clips add up to 1989 samples, which gives 1989 / 960 +
  // 1 = 3 blocks, or 2880 samples.
  want.resize((want.size() / kDubBlockLen + 1) * kDubBlockLen, 0.0f);
  Block block;
  for (size_t b = 0; b < want.size() / kDubBlockLen; ++b) {
    SCOPED_TRACE(b);
    // A value no clip contains, so a sample that mixing leaves unwritten is noticed.
    block.fill(99.0f);
    mix(q, block);
    for (size_t i = 0; i < kDubBlockLen; ++i) ASSERT_EQ(block[i], want[b * kDubBlockLen + i]) << i;
  }
  EXPECT_FALSE(dub_has_clips(q));
}

TEST(DubQueueTest, ClearKeepsWhoPlayedSoTheEndIsReported) {
  DubQueue q;
  Block block;
  dub_push(q, 7, std::vector<float>(5000, 0.5f), 1.0f);
  mix(q, block);
  dub_clear(q);
  EXPECT_FALSE(dub_has_clips(q));
  // Clearing removes the clips but not the memory of who spoke last, so listeners of the change
  // still learn that member 7 has ended.
  EXPECT_EQ(mix(q, block), (DubSpeakerChange{7u, std::nullopt}));
  EXPECT_EQ(block[0], 0.0f);
}

TEST(DubQueueTest, DropsTheOldestOnlyPastTwentySeconds) {
  const struct {
    const char* name;
    size_t queued;
    bool oldest_kept;
  } kCases[] = {
      {"exactly 20 s", kDubMaxQueuedLen, true},
      {"one sample more", kDubMaxQueuedLen + 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DubQueue q;
    dub_push(q, 1, std::vector<float>(1, 0.5f), 1.0f);
    // Together with the single sample before it, this makes exactly c.queued samples.
    dub_push(q, 2, std::vector<float>(c.queued - 1, 0.25f), 1.0f);
    // In the first case this push takes the total ten samples past the limit and the oldest clip
    // still stays: the limit applies to what was queued before the new clip.
    dub_push(q, 3, std::vector<float>(10, 0.125f), 1.0f);
    Block block;
    mix(q, block);
    EXPECT_EQ(block[0], c.oldest_kept ? 0.5f : 0.25f);
  }
}

TEST(DubQueueTest, HoldsTheGainToZeroToTwo) {
  const struct {
    float gain;
    float played;
  } kCases[] = {{3.0f, 0.5f}, {-1.0f, 0.0f}, {0.5f, 0.125f}, {NAN, 0.0f}};
  // 3 is held to 2, so 0.25 plays as 0.5; a negative gain and NaN both give silence.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gain);
    DubQueue q;
    dub_push(q, 1, std::vector<float>(960, 0.25f), c.gain);
    Block block;
    mix(q, block);
    EXPECT_EQ(block[100], c.played);
  }
}

TEST(DubQueueTest, MutedMembersAreNotDubbed) {
  DubQueue q;
  dub_push(q, 1, std::vector<float>(960, 0.5f), 1.0f);
  dub_push(q, 2, std::vector<float>(960, 0.25f), 1.0f);
  dub_push(q, 1, std::vector<float>(960, 0.5f), 1.0f);
  dub_push(q, 3, std::vector<float>(960, 0.125f), 1.0f);
  dub_set_muted(q, 1, true);
  dub_push(q, 1, std::vector<float>(960, 0.5f), 1.0f);
  // Muting removed both waiting clips of member 1, and the one pushed while muted was not taken.
  // Two clips of 960 samples remain, which is 0.04 s.
  EXPECT_EQ(dub_queued_time(q), std::chrono::duration<double>(0.04));

  Block block;
  EXPECT_EQ(mix(q, block), (DubSpeakerChange{std::nullopt, 2u}));  // the others, in order
  EXPECT_EQ(block[0], 0.25f);
  EXPECT_EQ(mix(q, block), (DubSpeakerChange{2u, 3u}));
  EXPECT_EQ(block[0], 0.125f);

  dub_set_muted(q, 1, false);
  // After unmuting, new clips of the member are queued again.
  dub_push(q, 1, std::vector<float>(960, 0.5f), 1.0f);
  EXPECT_TRUE(dub_has_clips(q));
}

TEST(DubQueueTest, EmptyClipsAreNeverQueued) {
  DubQueue q;
  dub_push(q, 1, {}, 1.0f);
  EXPECT_FALSE(dub_has_clips(q));
  Block block;
  // An empty clip must not name a speaker either, so no change is reported.
  EXPECT_EQ(mix(q, block), DubSpeakerChange{});
}

TEST(DubQueueTest, MixingDoesNotAllocate) {
  DubQueue q;
  for (uint32_t m = 1; m <= 100; ++m) dub_push(q, m, std::vector<float>(500, 0.1f), 1.0f);  // grows the ring
  Block block;
  // Starts after the pushes, which may allocate as the ring grows; only mixing is counted.
  testing::NoAllocScope guard;
  // 100 clips of 500 samples are 50000, and 60 blocks hold 57600, so the end of every clip and the
  // silence after them are covered.
  for (int i = 0; i < 60; ++i) mix(q, block);  // every clip ends in these blocks
  EXPECT_EQ(guard.count(), 0u);
  EXPECT_FALSE(dub_has_clips(q));
}

}  // namespace
}  // namespace hv::session
