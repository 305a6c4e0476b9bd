// The Open Door memory buffer: its store, its sound steps and whole clips.
#include "desktop/recording/clipbuf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "desktop/recording/src/mp4_clip.h"
#include "desktop/recording/tests/failing_clock.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// An hour past the clock's zero, so tests can step back from it without reaching negative times.
const Clock::TimePoint kT0{std::chrono::hours(1)};

// The payload is no real H.264, which is enough for the store; its non-zero fill lets the release
// test tell wiped bytes from untouched ones.
EncodedFrame frame(Clock::TimePoint t, bool key, uint8_t fill = 0xAB) { return {Bytes(16, fill), t, key}; }

TEST(ClipBufferTest, GroupsOpenWithAKeyframeAndGoWhole) {
  ClipBuffer b;
  clip_buffer_push_video(b, frame(kT0, false), kT0);  // before any keyframe: dropped
  EXPECT_TRUE(b.gops.empty());
  clip_buffer_push_video(b, frame(kT0, true), kT0);
  clip_buffer_push_video(b, frame(kT0 + seconds(1), false), kT0 + seconds(1));
  clip_buffer_push_video(b, frame(kT0 + seconds(2), true), kT0 + seconds(2));
  b.packets.push_back({Bytes(3, 1), kT0 + milliseconds(50)});
  b.packets.push_back({Bytes(3, 2), kT0 + seconds(2)});
  ASSERT_EQ(b.gops.size(), 2u);
  EXPECT_EQ(b.gops[0].frames.size(), 2u);
  // The first frame is exactly 30 s old here, and that age is still kept.
  clip_buffer_prune(b, kT0 + seconds(30));  // nothing is older than 30 s yet
  EXPECT_EQ(b.gops.size(), 2u);
  EXPECT_EQ(b.packets.size(), 2u);
  // The cut now lies 100 ms after kT0. The packet at 50 ms is older and goes; the frame at 1 s is
  // only 29.1 s old but cannot be decoded without its keyframe, so it leaves with its group.
  clip_buffer_prune(b, kT0 + milliseconds(30100));  // the first group, younger frame too
  ASSERT_EQ(b.gops.size(), 1u);
  EXPECT_EQ(b.gops[0].frames[0].time, kT0 + seconds(2));
  EXPECT_EQ(b.packets.size(), 1u);
}

std::mutex released_mu;
std::vector<Bytes> released;
// Copies the bytes during the call, because the span views memory that is about to be given up.
void keep_released(ByteSpan b) {
  std::lock_guard<std::mutex> lock(released_mu);
  released.emplace_back(b.begin(), b.end());
}

TEST(ClipBufferTest, EveryReleasedByteIsZero) {
  clip_set_release_hook_for_test(keep_released);
  {
    // The inner scope makes the store's destructor run while the hook is still set, so its last
    // bytes are recorded too.
    ClipBuffer b;
    clip_buffer_push_video(b, frame(kT0, true), kT0);
    clip_buffer_push_video(b, frame(kT0 + seconds(40), true), kT0 + seconds(40));  // prunes the first
    b.packets.push_back({Bytes(3, 9), kT0 + seconds(40)});
    // No parameter sets in the frames: a clip of the sound alone.
    EXPECT_TRUE(clip_build_mp4(b, kT0 + seconds(40)));
  }
  clip_set_release_hook_for_test(nullptr);
  std::lock_guard<std::mutex> lock(released_mu);
  // A lower bound, so the zero check below cannot pass merely because nothing was recorded.
  EXPECT_GE(released.size(), 4u);  // pruned, the copy's frame and packet, the store at its end
  for (const auto& r : released) {
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](uint8_t v) { return v == 0; }));
  }
  released.clear();
}

// The room is interleaved by its channel count, while voices and microphone are mono and go to
// both output sides. In the clamped case 0.9 + 0.6 is cut to 1.0 and -0.9 + 0.6 gives -0.3. In the
// shorter case two room frames meet one voice sample, so one frame comes out. A microphone that
// runs dry adds silence: its single 0.5 reaches the first frame only.
TEST(ClipSoundTest, MixingTable) {
  const struct {
    const char* name;
    std::vector<float> room;
    uint16_t channels;
    std::vector<float> voices, mic, want;
  } kCases[] = {
      {"mono room feeds both", {0.1f, 0.2f}, 1, {0.0f, 0.0f}, {}, {0.1f, 0.1f, 0.2f, 0.2f}},
      {"clamped", {0.9f, -0.9f}, 2, {0.6f}, {}, {1.0f, -0.3f}},
      {"shorter length", {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.0f}, {}, {0.1f, 0.2f}},
      {"microphone taken", {0, 0, 0, 0}, 2, {0.0f, 0.0f}, {0.5f}, {0.5f, 0.5f, 0.0f, 0.0f}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClipSound s;
    ClipBuffer store;
    clip_sound_mic(s, c.mic);
    // At 48000 Hz no resampling changes the values, and these few frames are far less than a 20 ms
    // piece, so the whole mix stays in pending to be compared.
    clip_sound_step(s, c.room, c.voices, c.channels, 48000, kT0, store);
    ASSERT_EQ(s.pending.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(s.pending[i], c.want[i]);
  }
}

TEST(ClipSoundTest, RatesOutsideTheRangeAddNothing) {
  // Both ends of the range are accepted: 8000 and 192000 add sound, one hertz beyond either adds
  // none.
  for (const auto& [rate, adds] : {std::pair<uint32_t, bool>{7999, false}, {8000, true}, {192000, true},
                                   {192001, false}}) {
    ClipSound s;
    ClipBuffer store;
    const std::vector<float> room(400, 0.1f), voices(200, 0.0f);
    clip_sound_step(s, room, voices, 2, rate, kT0, store);
    EXPECT_EQ(!s.pending.empty(), adds) << rate;
  }
}

TEST(ClipSoundTest, MicrophoneRingKeepsTheNewest48000) {
  ClipSound s;
  std::vector<float> block(30000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  clip_sound_mic(s, block);
  clip_sound_mic(s, block);
  // Two blocks make 60000 samples, so the oldest 12000 fall out. The ring then starts at value
  // 12000 of the first block and ends with the last value of the second.
  ASSERT_EQ(s.mic_ring.size(), 48000u);
  EXPECT_EQ(s.mic_ring.front(), 12000.0f);
  EXPECT_EQ(s.mic_ring.back(), 29999.0f);
}

TEST(ClipSoundTest, Resampling44100CarriesTheFraction) {
  ClipSound s;
  std::vector<float> block(2 * 441);
  // A ramp from 1 to 441, equal on both sides, so an output value tells which input position it
  // was read from.
  for (size_t i = 0; i < 441; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(i + 1);
  size_t frames = 0;
  for (int k = 0; k < 100; ++k) {
    clip_resample_48k(s, block, 44100);
    frames = s.pending.size() / 2;
  }
  EXPECT_NEAR(static_cast<double>(frames), 48000, 1);  // 100 blocks of 441 frames: one second
  // Each block on its own gives 480 or 481 frames around the carried fraction.
  ClipSound one;
  clip_resample_48k(one, block, 44100);
  // Each output frame advances 44100 / 48000 = 0.91875 input frames. Counting from the silent
  // frame before the block, step 480 lands on 441, the block's last frame, so steps 0 to 480 give
  // 481 frames.
  EXPECT_EQ(one.pending.size() / 2, 481u);
  EXPECT_EQ(one.pending[0], 0.0f);  // one input frame late: starts at the previous frame
  // Index 2 is the left side of the second output frame, 0.91875 of the way from the silent start
  // to the first input value, 1.
  EXPECT_EQ(one.pending[2], 0.0f + (1.0f - 0.0f) * static_cast<float>(44100.0 / 48000.0));
}

TEST(ClipSoundTest, PiecesAreStampedBackFromNow) {
  ClipSound s;
  s.opus = clip_opus_new();
  ASSERT_TRUE(s.opus);
  ClipBuffer store;
  // 2000 frames hold two 20 ms pieces of 960 frames and leave 80 over. The stamps count back whole
  // pieces from now, so the rest left in pending does not shift them.
  const std::vector<float> room(2 * 2000, 0.25f), voices(2000, 0.0f);
  clip_sound_step(s, room, voices, 2, 48000, kT0, store);
  ASSERT_EQ(store.packets.size(), 2u);
  EXPECT_EQ(store.packets[0].time, kT0 - milliseconds(40));
  EXPECT_EQ(store.packets[1].time, kT0 - milliseconds(20));
  EXPECT_EQ(s.pending.size(), 4000u - 2 * kClipPieceLen);
  EXPECT_LE(store.packets[0].bytes.size(), kMaxOpusPacketLen);
}

// Thirty-one seconds of a screen, two cameras and sound through the worker
// with stepped times; the clip holds the last 30.
TEST(ClipBufferTest, ThirtySecondClipReadsBack) {
  const auto screen = testing::encode_test_pictures(320, 180, 311, 20);
  const auto camera = testing::encode_test_pictures(160, 120, 311, 20);
  ClipWorker w(kT0);
  ASSERT_TRUE(w.composer());
  std::vector<float> room(2 * 960), voices(960), mic(960);
  for (size_t i = 0; i < 960; ++i) {
    room[2 * i] = room[2 * i + 1] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
    voices[i] = 0.1f * std::sin(static_cast<float>(i) * 0.11f);
    mic[i] = 0.05f;
  }
  auto t = kT0;
  // 1550 steps make 31 s, one more than the store keeps, so pruning has to happen during the run.
  for (int step = 0; step < 31 * 50; ++step) {  // 20 ms steps
    t += milliseconds(20);
    ClipItem m{ClipItem::Mic{SampleBlock(mic)}};
    w.handle(m, t);
    std::vector<float> all = room;
    all.insert(all.end(), voices.begin(), voices.end());
    // Room and voices travel in one block; the room's length tells the worker where the voices
    // begin.
    ClipItem snd{ClipItem::Sound{SampleBlock(all), room.size(), 2, 48000}};
    w.handle(snd, t);
    // Every fifth step is 100 ms, so each source gets ten pictures a second and uses 310 of its
    // 311. The two cameras share pictures and differ only by peer number.
    if (step % 5 == 0) {
      const size_t i = static_cast<size_t>(step / 5);
      for (auto [kind, peer, pics] : {std::tuple{0u, 0u, &screen}, {1u, 11u, &camera}, {1u, 12u, &camera}}) {
        ClipItem p{ClipItem::Picture{(*pics)[i].access_unit, kind, peer}};
        w.handle(p, t);
      }
    }
    w.tick(t);
  }
  ASSERT_FALSE(w.store().gops.empty());
  const double sound_span = static_cast<double>(w.store().packets.size()) * 0.02;
  // Video starts at a keyframe and sound at any packet, so the two may begin at different times;
  // the clip starts with the earlier one.
  const auto clip_start = std::min(w.store().gops.front().frames[0].time, w.store().packets.front().time);
  const double video_offset =
      std::chrono::duration<double>(w.store().gops.front().frames[0].time - clip_start).count();
  // The difference between first and last frame times leaves out how long the last picture is
  // shown, so one 100 ms interval is added.
  const double video_span =
      std::chrono::duration<double>(w.store().gops.back().frames.back().time - w.store().gops.front().frames[0].time)
          .count() + 0.1;
  EXPECT_NEAR(sound_span, 30.0, 0.05);

  auto reply = std::make_shared<ClipReply>();
  ClipItem take{ClipItem::TakeClip{reply}};
  // No thread is involved: handle() runs the request here, so the reply is filled when it returns.
  w.handle(take, t);
  ASSERT_TRUE(reply->answered && reply->clip);
  hv::testing::TempDir dir;
  const auto path = dir.path() / "clip.mp4";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(reply->clip->data()),
                                              static_cast<std::streamsize>(reply->clip->size()));

  const auto probe = testing::probe_movie(path);
  ASSERT_TRUE(probe.ok) << probe.errors;
  ASSERT_TRUE(probe.video && probe.audio);
  EXPECT_EQ(probe.video->codec, "h264");
  // The clip has the composer's frame size, not that of the 320 by 180 screen pictures fed in.
  EXPECT_EQ(probe.video->width, 640u);
  EXPECT_EQ(probe.video->height, 360u);
  EXPECT_EQ(probe.audio->codec, "opus");
  EXPECT_EQ(probe.audio->sample_rate, 48000u);
  EXPECT_EQ(probe.audio->channels, 2u);
  // This duration covers the pictures alone; the later track check also counts the offset before
  // the first one.
  EXPECT_NEAR(std::stod(probe.video->duration), video_span, 0.1);
  EXPECT_NEAR(std::stod(probe.audio->duration), sound_span, 0.1);
  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(path, &errors)) << errors;

  const auto tracks = testing::mediainfo_tracks(path);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].format, "AVC");
  EXPECT_EQ(tracks[0].width, 640u);
  EXPECT_NEAR(tracks[0].duration, video_offset + video_span, 0.1);  // with its empty edit
  EXPECT_EQ(tracks[1].format, "Opus");
  EXPECT_EQ(tracks[1].sample_rate, 48000u);
  EXPECT_NEAR(tracks[1].duration, sound_span, 0.1);

  // The take leaves the store as it was; a wipe empties it.
  EXPECT_FALSE(w.store().packets.empty());
  ClipItem wipe{ClipItem::Wipe{}};
  w.handle(wipe, t);
  EXPECT_TRUE(w.store().packets.empty() && w.store().gops.empty() && w.sound().pending.empty());
}

TEST(ClipBufferTest, AThreadThatFailsEndsQuietly) {
  static FailingClock clock;  // the thread may read it until it has ended
  clock.fail();
  clipbuf_start(clock);
  // Waits until the clock has failed, so the calls below meet a worker that can no longer serve
  // them.
  ASSERT_TRUE(clock.wait_failed());
  clipbuf_push_picture(as_bytes("not a picture"), 0, 0);
  clipbuf_wipe();  // neither ends the process nor waits for the thread
  EXPECT_FALSE(CLIPBUF_RUNNING.load());
  EXPECT_FALSE(clipbuf_take_clip());
}

TEST(ClipBufferTest, TakeThenWipeThroughTheThread) {
  EXPECT_FALSE(clipbuf_take_clip());  // nothing runs
  clipbuf_start();
  EXPECT_TRUE(CLIPBUF_RUNNING.load());
  // 100 ms of sound, enough for five pieces, so a clip can be built though no picture was pushed.
  const std::vector<float> room(2 * 4800, 0.1f), voices(4800, 0.0f);
  clipbuf_push_sound(room, voices, 2, 48000);
  const auto clip = clipbuf_take_clip();  // queued after the sound
  ASSERT_TRUE(clip);
  clipbuf_wipe();
  EXPECT_FALSE(CLIPBUF_RUNNING.load());
  EXPECT_FALSE(clipbuf_take_clip());
}

}  // namespace
}  // namespace hv::recording
