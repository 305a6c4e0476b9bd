#include "desktop/e2e/manifest_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLeaf = 4;
const SframeKid kKid = make_kid(1, kLeaf, 2, 1);

Digest16 d(uint8_t b) {
  Digest16 x;
  x.fill(b);
  return x;
}

StreamManifest declaring(uint64_t seq, uint64_t first, std::vector<Digest16> digests,
                         uint64_t epoch = 1, SframeKid kid = kKid) {
  StreamManifest m;
  m.epoch = epoch;
  m.sender_leaf = kid_leaf(kid);
  m.sequence = seq;
  m.entries.push_back({kid, first, std::move(digests)});
  return m;
}

struct StateTest : ::testing::Test {
  ManifestState st = manifest_state_new();
  Instant t0 = Instant{} + 100s;
  StreamStatus frame(uint64_t counter, uint8_t digest, Instant at,
                     std::optional<StreamEvent>* event = nullptr, SframeKid kid = kKid) {
    FrameVerdict v = manifest_state_check_frame(st, kid, counter, d(digest), at);
    if (event) *event = v.event;
    return v.status;
  }
  StreamStatus status(Instant at) { return manifest_state_status(st, kKid, at); }
};

TEST_F(StateTest, UndeclaredStreamIsVerifiedForThreeSeconds) {
  EXPECT_EQ(status(t0), StreamStatus::kVerified);  // unknown KID
  EXPECT_EQ(frame(0, 1, t0), StreamStatus::kVerified);
  EXPECT_EQ(frame(1, 1, t0 + 3s), StreamStatus::kVerified);
  EXPECT_EQ(frame(2, 1, t0 + 3001ms), StreamStatus::kNotVerified);
  EXPECT_TRUE(manifest_state_apply(st, declaring(0, 0, {d(1), d(1), d(1)}), t0 + 3500ms).empty());
  EXPECT_EQ(status(t0 + 3500ms), StreamStatus::kVerified);
  EXPECT_EQ(manifest_state_newest_counter(st, kKid), 2u);
  EXPECT_EQ(manifest_state_newest_counter(st, make_kid(1, 9, 2, 1)), std::nullopt);
}

TEST_F(StateTest, StreamResumingAfterAPauseIsVerifiedUntilItsNextManifest) {
  manifest_state_apply(st, declaring(0, 0, {d(1)}), t0);
  EXPECT_EQ(frame(0, 1, t0), StreamStatus::kVerified);
  // The talker pauses for a minute, with nothing to declare, and resumes.
  EXPECT_EQ(frame(1, 1, t0 + 60s), StreamStatus::kVerified);
  EXPECT_EQ(frame(2, 1, t0 + 63s), StreamStatus::kVerified);
  EXPECT_EQ(frame(3, 1, t0 + 63100ms), StreamStatus::kNotVerified);  // no manifest since it resumed
  // Frames that keep coming while manifests stop are not verified.
  manifest_state_apply(st, declaring(1, 1, {d(1), d(1), d(1)}), t0 + 64s);
  for (int i = 1; i <= 40; ++i) frame(3 + i, 1, t0 + 64s + i * 100ms);
  EXPECT_EQ(status(t0 + 68s), StreamStatus::kNotVerified);
}

TEST_F(StateTest, ForgedFrameMutesForFiveSeconds) {
  manifest_state_apply(st, declaring(0, 10, {d(1), d(2)}), t0);
  std::optional<StreamEvent> ev;
  EXPECT_EQ(frame(10, 1, t0, &ev), StreamStatus::kVerified);
  EXPECT_FALSE(ev);
  EXPECT_EQ(frame(11, 9, t0, &ev), StreamStatus::kMuted);
  EXPECT_EQ(ev, (StreamEvent{0, kLeaf, kKid}));
  manifest_state_apply(st, declaring(1, 12, {d(3)}), t0 + 2s);
  manifest_state_apply(st, declaring(2, 13, {d(4)}), t0 + 4s);
  EXPECT_EQ(status(t0 + 4999ms), StreamStatus::kMuted);
  EXPECT_EQ(status(t0 + 5s), StreamStatus::kVerified);
}

TEST_F(StateTest, FrameBeforeItsManifest) {
  EXPECT_EQ(frame(5, 7, t0), StreamStatus::kVerified);
  auto events = manifest_state_apply(st, declaring(0, 5, {d(8)}), t0 + 100ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (StreamEvent{0, kLeaf, kKid}));
  EXPECT_EQ(status(t0 + 100ms), StreamStatus::kMuted);
}

TEST_F(StateTest, ContradictingManifestsAreAConflictForGood) {
  manifest_state_apply(st, declaring(0, 0, {d(1)}), t0);
  auto events = manifest_state_apply(st, declaring(1, 0, {d(2)}), t0 + 1s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (StreamEvent{1, kLeaf, kKid}));
  manifest_state_apply(st, declaring(2, 1, {d(1)}), t0 + 60s);
  EXPECT_EQ(status(t0 + 60s), StreamStatus::kMuted);
}

TEST_F(StateTest, SequenceNumbersAndGaps) {
  manifest_state_apply(st, declaring(3, 0, {d(1)}), t0);  // the first may start anywhere
  EXPECT_TRUE(manifest_state_apply(st, declaring(3, 0, {d(2)}), t0).empty());  // repeat: ignored
  EXPECT_EQ(manifest_state_newest_counter(st, kKid), 0u);
  manifest_state_apply(st, declaring(4, 1, {d(1)}), t0 + 1s);
  EXPECT_EQ(status(t0 + 1s), StreamStatus::kVerified);
  manifest_state_apply(st, declaring(6, 2, {d(1)}), t0 + 2s);  // one gap
  EXPECT_EQ(status(t0 + 2s), StreamStatus::kVerified);
  manifest_state_apply(st, declaring(8, 3, {d(1)}), t0 + 3s);  // a second gap within 10 s
  EXPECT_EQ(status(t0 + 3s), StreamStatus::kNotVerified);
  manifest_state_apply(st, declaring(9, 4, {d(1)}), t0 + 11900ms);
  EXPECT_EQ(status(t0 + 11900ms), StreamStatus::kNotVerified);
  EXPECT_EQ(status(t0 + 12s), StreamStatus::kVerified);  // the first gap is now 10 s old
}

TEST_F(StateTest, NewEpochStartingLateIsNoGap) {
  manifest_state_apply(st, declaring(0, 0, {d(1)}, 1), t0);
  frame(5, 1, t0);  // pending: its declaration may have gone with the lost manifests
  manifest_state_apply(st, declaring(2, 0, {d(1)}, 2, make_kid(2, kLeaf, 2, 1)), t0 + 1s);
  EXPECT_TRUE(st.streams[kKid].pending.empty());
  // Two epoch changes within 10 s, each first heard late, are no flapping.
  manifest_state_apply(st, declaring(3, 0, {d(1)}, 3, make_kid(3, kLeaf, 2, 1)), t0 + 2s);
  EXPECT_FALSE(st.gaps.count(kLeaf));
  EXPECT_EQ(manifest_state_status(st, make_kid(3, kLeaf, 2, 1), t0 + 2s), StreamStatus::kVerified);
}

// What a relay delivers late after a fault: an old connection's frames and
// manifests after the new connection's newer ones.
TEST_F(StateTest, LateDeliveryOfAnOldConnectionIsNoForgery) {
  manifest_state_apply(st, declaring(7, 40, {d(4)}), t0);  // the new connection's
  EXPECT_EQ(frame(10, 1, t0 + 100ms), StreamStatus::kVerified);  // the old one's
  EXPECT_EQ(frame(11, 1, t0 + 100ms), StreamStatus::kVerified);
  EXPECT_TRUE(manifest_state_apply(st, declaring(5, 10, {d(1), d(1)}), t0 + 200ms).empty());
  manifest_state_apply(st, declaring(8, 41, {d(4)}), t0 + 1s);
  EXPECT_TRUE(manifest_state_tick(st, t0 + 3s).empty());
  EXPECT_EQ(status(t0 + 3s), StreamStatus::kVerified);
  // A late manifest still mutes a late frame it contradicts, and never
  // overwrites what newer manifests declared.
  EXPECT_EQ(frame(12, 9, t0 + 3s), StreamStatus::kVerified);
  auto events = manifest_state_apply(st, declaring(6, 12, {d(1)}), t0 + 3100ms);
  EXPECT_EQ(events, (std::vector<StreamEvent>{{0, kLeaf, kKid}}));
  EXPECT_TRUE(manifest_state_apply(st, declaring(6, 40, {d(9)}), t0 + 3100ms).empty());
  EXPECT_EQ(st.streams[kKid].expected[40], d(4));
}

TEST_F(StateTest, ARenewedLinkForgetsTheGapsItCaused) {
  manifest_state_apply(st, declaring(0, 0, {d(1)}), t0);
  manifest_state_apply(st, declaring(2, 1, {d(1)}), t0 + 1s);  // manifests lost with a link
  manifest_state_forget_gaps(st, kLeaf);
  manifest_state_apply(st, declaring(4, 2, {d(1)}), t0 + 2s);  // and with the next
  EXPECT_EQ(status(t0 + 2s), StreamStatus::kVerified);
  manifest_state_apply(st, declaring(6, 3, {d(1)}), t0 + 3s);  // two gaps on one link
  EXPECT_EQ(status(t0 + 3s), StreamStatus::kNotVerified);
}

TEST_F(StateTest, PruneKeepsOnlyStreamsInUse) {
  const SframeKid next = make_kid(2, kLeaf, 2, 1);
  manifest_state_apply(st, declaring(0, 0, std::vector<Digest16>(64, d(1))), t0);
  manifest_state_apply(st, declaring(0, 0, {d(1)}, 2, next), t0 + 1s);
  frame(0, 1, t0 + 1s, nullptr, next);
  manifest_state_prune(st, [&](SframeKid kid) { return kid_epoch_byte(kid) == 2; }, 2, t0 + 20s);
  EXPECT_EQ(st.streams.size(), 1u);
  EXPECT_TRUE(st.streams.count(next));
  EXPECT_EQ(st.last_sequence.size(), 1u);
  EXPECT_TRUE(st.gaps.empty());
}

TEST_F(StateTest, TickMutesFramesLeftOut) {
  frame(1, 1, t0);
  manifest_state_apply(st, declaring(0, 2, {d(1)}), t0 + 1s);
  EXPECT_TRUE(manifest_state_tick(st, t0 + 1500ms).empty());  // not yet 1.5 s old
  auto events = manifest_state_tick(st, t0 + 2s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (StreamEvent{0, kLeaf, kKid}));
  EXPECT_EQ(status(t0 + 2s), StreamStatus::kMuted);
}

TEST_F(StateTest, TickSparesFramesDeclaredSoonAfter) {
  frame(1, 1, t0);
  manifest_state_apply(st, declaring(0, 2, {d(1)}), t0 + 400ms);
  EXPECT_TRUE(manifest_state_tick(st, t0 + 2s).empty());
  EXPECT_EQ(st.streams[kKid].pending.size(), 1u);
  EXPECT_TRUE(manifest_state_tick(st, t0 + 10s).empty());
  EXPECT_TRUE(st.streams[kKid].pending.empty());
  EXPECT_EQ(status(t0 + 400ms), StreamStatus::kVerified);
}

// A script of one stream's traffic at one receiver: frames as they open,
// manifests as they arrive, the room's timer ticks, in time order.
using Duration = Clock::Duration;

struct Step {
  enum Kind { kFrame, kManifest, kTick } kind;
  Duration at;
  uint64_t counter = 0;  // a frame's, or the first a manifest declares
  size_t num = 1;        // counters a manifest declares
  uint64_t seq = 0;
  uint8_t digest = 1;    // 1 for the sender's own frames
};

// Real frames `first`.. at 20 ms from `from` on.
std::vector<Step> frames(Duration from, uint64_t first, size_t n) {
  std::vector<Step> out;
  for (int64_t i = 0; i < int64_t(n); ++i) out.push_back({Step::kFrame, from + i * 20ms, first + uint64_t(i)});
  return out;
}
// The sender's manifests of 12 frames each from `first` on, sequence from
// `seq`, the first arriving at `from`, then one every `every`.
std::vector<Step> manifests(Duration from, Duration every, uint64_t first, size_t n, uint64_t seq) {
  std::vector<Step> out;
  for (int64_t i = 0; i < int64_t(n); ++i) {
    out.push_back({Step::kManifest, from + i * every, first + 12 * uint64_t(i), 12, seq + uint64_t(i)});
  }
  return out;
}
std::vector<Step> ticks(Duration from, Duration to) {
  std::vector<Step> out;
  for (Duration t = from; t <= to; t += 50ms) out.push_back({Step::kTick, t});
  return out;
}
std::vector<Step> script(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  return out;
}

// Shapes a relay makes of honest traffic around a fault, which stay quiet,
// beside frames under the sender's id that its manifests refuse, which warn.
TEST_F(StateTest, DelayedManifestsAreQuietForgedFramesWarn) {
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    bool warns;
  } cases[] = {
      {"manifests on time", script({frames(0ms, 0, 240), manifests(250ms, 240ms, 0, 20, 0), ticks(0ms, 6s)}), false},
      // The relay stopped reading the sender's link for 5 s; its voice came
      // the other way, its manifests come in one burst, ticks between them.
      {"manifests held back, then a burst",
       script({frames(0ms, 0, 300), manifests(250ms, 240ms, 0, 2, 0), manifests(5s, 3ms, 24, 23, 2),
               ticks(0ms, 7s)}),
       false},
      {"a burst slower than the frames", script({frames(0ms, 0, 300), manifests(4s, 100ms, 0, 25, 0), ticks(0ms, 7s)}),
       false},
      // Manifests lost with the old link (a sequence gap), the new link's
      // first, then what the old one still held.
      {"the new link's manifests before the old one's",
       script({frames(0ms, 0, 160), manifests(250ms, 240ms, 0, 2, 0), manifests(2500ms, 250ms, 84, 7, 7),
               manifests(3s, 2ms, 24, 5, 2), ticks(0ms, 5s)}),
       false},
      {"a counter below what the sender declares",
       script({frames(0ms, 100, 100), {{Step::kFrame, 200ms, 50, 1, 0, 9}}, manifests(250ms, 240ms, 100, 8, 0),
               ticks(0ms, 4s)}),
       true},
      {"a frame ahead of the sender, its later frames declared",
       script({frames(0ms, 0, 100), {{Step::kFrame, 1s, 500, 1, 0, 9}}, manifests(250ms, 240ms, 0, 8, 0),
               ticks(0ms, 4s)}),
       true},
      // The sender's own frames after it are refused as replays.
      {"a frame ahead of the sender, manifests on time",
       script({frames(0ms, 0, 30), {{Step::kFrame, 200ms, 900, 1, 0, 9}}, manifests(250ms, 250ms, 0, 12, 0),
               ticks(0ms, 4s)}),
       true},
      {"a wrong digest under a declared counter",
       script({frames(0ms, 0, 40), {{Step::kFrame, 900ms, 40, 1, 0, 9}}, manifests(250ms, 240ms, 0, 5, 0),
               ticks(0ms, 2s)}),
       true},
      {"a frame ahead of the sender inside a held-back burst",
       script({frames(0ms, 0, 150), {{Step::kFrame, 500ms, 400, 1, 0, 9}}, manifests(4s, 3ms, 0, 12, 0),
               ticks(0ms, 6s)}),
       true},
      {"a wrong digest inside a held-back burst",
       script({frames(0ms, 0, 60), {{Step::kFrame, 1300ms, 60, 1, 0, 9}}, frames(1320ms, 61, 60),
               manifests(4s, 3ms, 0, 10, 0), ticks(0ms, 6s)}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st = manifest_state_new();
    std::vector<StreamEvent> events;
    for (const Step& s : c.steps) {
      const Instant at = t0 + s.at;
      if (s.kind == Step::kFrame) {
        std::optional<StreamEvent> ev;
        frame(s.counter, s.digest, at, &ev);
        if (ev) events.push_back(*ev);
      } else if (s.kind == Step::kManifest) {
        for (const StreamEvent& e :
             manifest_state_apply(st, declaring(s.seq, s.counter, std::vector<Digest16>(s.num, d(1))), at)) {
          events.push_back(e);
        }
      } else {
        for (const StreamEvent& e : manifest_state_tick(st, at)) events.push_back(e);
      }
    }
    if (c.warns) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0], (StreamEvent{0, kLeaf, kKid}));
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_NE(status(t0 + c.steps.back().at), StreamStatus::kMuted);
    }
  }
}

TEST_F(StateTest, StreamCap) {
  for (uint32_t i = 0; i < kMaxCheckedStreams; ++i) frame(0, 1, t0, nullptr, make_kid(1, 1, 2, uint16_t(i)));
  const SframeKid extra = make_kid(1, 2, 2, 0);
  EXPECT_EQ(frame(0, 1, t0, nullptr, extra), StreamStatus::kNotVerified);
  EXPECT_EQ(st.streams.count(extra), 0u);
  manifest_state_apply(st, declaring(0, 0, {d(1)}, 1, extra), t0);
  EXPECT_EQ(st.streams.count(extra), 0u);
}

TEST_F(StateTest, ExpectedMapKeepsTheNewest1024) {
  for (uint64_t seq = 0; seq < 9; ++seq) {
    manifest_state_apply(st, declaring(seq, seq * 128, std::vector<Digest16>(128, d(1))), t0);
  }
  EXPECT_EQ(st.streams[kKid].expected.size(), 1024u);
  EXPECT_EQ(st.streams[kKid].expected.begin()->first, 128u);
}

}  // namespace
}  // namespace hv::e2e
