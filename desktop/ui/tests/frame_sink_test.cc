// The frame sink: what reaches the page's channel, the recorder and the
// software decoder, with pictures from the real encoder.
#include "desktop/ui/frame_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "desktop/ui/src/video_channel_message.h"
#include "desktop/video/nal_split.h"
#include "desktop/video/openh264_encoder.h"
#include "testing/fake_clock.h"
#include "testing/hex.h"
#include "testing/media/media_tools.h"
#include "testing/temp_dir.h"

namespace hv::ui {
namespace {

class FakeChannel final : public platform::VideoChannel {
 public:
  uint64_t id() const override { return 1; }
  bool send(std::vector<uint8_t> message) override {
    std::lock_guard lock(mu);
    ++tries;
    if (closed) return false;
    messages.push_back(std::move(message));
    return true;
  }
  std::mutex mu;
  std::vector<Bytes> messages;
  int tries = 0;
  bool closed = false;
};

// A grey picture whose brightness moves with `n`, so deltas carry something.
video::I420Frame card(uint32_t w, uint32_t h, uint32_t n) {
  video::I420Frame f = video::i420_black_frame(w, h);
  for (size_t i = 0; i < f.luma_len(); ++i) f.planes[i] = static_cast<uint8_t>(16 + (i * 7 + n * 13) % 200);
  return f;
}

// `count` encoded pictures of one stream, the first a keyframe.
std::vector<records::CompletedPicture> stream(uint32_t w, uint32_t h, uint32_t count) {
  auto enc = video::openh264_encoder_make({.bitrate = 1'000'000, .fps = 15, .qp_ceiling = 31});
  EXPECT_TRUE(enc) << enc.error();
  std::vector<records::CompletedPicture> out;
  for (uint32_t n = 0; n < count && enc; ++n) {
    auto r = (*enc)->encode(card(w, h, n), false, n * 66);
    if (!r || !r->has_value()) continue;
    records::CompletedPicture p;
    p.data = (*r)->data;
    p.keyframe = (*r)->keyframe;
    p.width = static_cast<uint16_t>(w);
    p.height = static_cast<uint16_t>(h);
    p.frame_id = 100 + n;
    out.push_back(std::move(p));
  }
  return out;
}

records::CompletedPicture key_picture(std::string_view hex, uint16_t width, uint16_t height) {
  records::CompletedPicture p;
  p.data = hv::testing::from_hex(hex);
  p.keyframe = true;
  p.width = width;
  p.height = height;
  return p;
}

class FrameSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<session::FrameSink> make(DecoderFactory factory = {}) {
    return frame_sink(FrameSinkParts{slot_, decode_, std::move(factory)});
  }
  std::shared_ptr<FakeChannel> register_channel() {
    auto ch = std::make_shared<FakeChannel>();
    slot_->set(ch);
    return ch;
  }
  std::shared_ptr<Slot<std::shared_ptr<platform::VideoChannel>>> slot_ =
      std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>();
  std::shared_ptr<std::atomic<bool>> decode_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(FrameSinkTest, SendsEachKindAsItsMessage) {
  auto sink = make();
  auto ch = register_channel();
  records::CompletedPicture pic = key_picture("00 00 00 01 65 88 84", 640, 360);
  pic.frame_id = 9;
  pic.damage_map = hv::testing::from_hex("01 00 0100 0100 0100 01");
  const session::PictureCrop crop{1, 2, 3, 4, 5, 6};
  sink->picture({pic, crop});
  sink->picture({pic, std::nullopt});
  sink->camera(42, pic);
  sink->tiles(hv::testing::from_hex("01 00"));
  frame_sink_flush(*sink);
  const ScreenHead head{.key = true, .width = 640, .height = 360, .frame_id = 9, .crop = crop};
  ASSERT_EQ(ch->messages.size(), 4u);
  EXPECT_EQ(ch->messages[0], screen_message(head, *pic.damage_map, pic.data));
  EXPECT_EQ(ch->messages[1], screen_message({.key = true, .width = 640, .height = 360, .frame_id = 9},
                                            *pic.damage_map, pic.data));
  EXPECT_EQ(ch->messages[2], camera_message(42, true, 640, 360, pic.data));
  EXPECT_EQ(ch->messages[3], tiles_message(hv::testing::from_hex("01 00")));
}

TEST_F(FrameSinkTest, ANewChannelTakesOverAndAFailedSendIsDropped) {
  auto sink = make();
  records::CompletedPicture pic;
  pic.data = {0, 0, 1, 0x41};
  sink->picture({pic, std::nullopt});  // no channel yet: nothing to send to
  frame_sink_flush(*sink);
  auto first = register_channel();
  pic.frame_id = 1;
  sink->picture({pic, std::nullopt});
  frame_sink_flush(*sink);
  auto second = register_channel();
  pic.frame_id = 2;
  sink->picture({pic, std::nullopt});
  frame_sink_flush(*sink);
  EXPECT_EQ(first->messages.size(), 1u);
  ASSERT_EQ(second->messages.size(), 1u);
  EXPECT_EQ(second->messages[0][8], 2);
  second->closed = true;  // the page went away
  sink->picture({pic, std::nullopt});
  sink->camera(3, pic);
  sink->tiles({});
  frame_sink_flush(*sink);
  EXPECT_EQ(second->tries, 4);
  second->closed = false;
  sink->picture({pic, std::nullopt});
  frame_sink_flush(*sink);
  EXPECT_EQ(second->messages.size(), 2u);
}

// A page that takes nothing until it is opened (or 10 s have passed, so that
// a sink that waited on it does not hang the test).
class GatedChannel final : public platform::VideoChannel {
 public:
  uint64_t id() const override { return 1; }
  bool send(std::vector<uint8_t> message) override {
    std::unique_lock lock(mu_);
    if (!open_) {
      waiting_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
      waiting_ = false;
    }
    messages_.push_back(std::move(message));
    return true;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // True once a message waits at the shut page; false after 10 s without.
  bool wait_for_waiting() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
  }
  // The frame ids of the screen messages, in order.
  std::vector<uint32_t> frame_ids() {
    std::lock_guard lock(mu_);
    std::vector<uint32_t> out;
    for (const Bytes& m : messages_) {
      if (m[0] == 1 || m[0] == 2) out.push_back(m[8] | m[9] << 8 | m[10] << 16 | uint32_t(m[11]) << 24);
    }
    return out;
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool waiting_ = false;
  std::vector<Bytes> messages_;
};

records::CompletedPicture numbered(uint32_t frame_id, bool key) {
  records::CompletedPicture p = key_picture("00 00 00 01 65 88 84", 64, 32);
  p.keyframe = key;
  p.frame_id = frame_id;
  return p;
}

// The session calls the sink with its room state locked: a page (or a
// decode) that is slow must not hold the caller.
TEST_F(FrameSinkTest, CallsReturnWhileThePageIsSlowAndEverythingGoesOutInOrder) {
  auto sink = make();
  auto ch = std::make_shared<GatedChannel>();
  slot_->set(ch);
  sink->picture({numbered(1, true), std::nullopt});
  ASSERT_TRUE(ch->wait_for_waiting());
  for (uint32_t id = 2; id <= 4; ++id) sink->picture({numbered(id, false), std::nullopt});
  sink->camera(7, numbered(50, true));
  sink->tiles(hv::testing::from_hex("01 00"));
  EXPECT_TRUE(ch->waiting()) << "every call returned while the first message waited on the page";
  ch->open();
  frame_sink_flush(*sink);
  EXPECT_EQ(ch->frame_ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ch->size(), 6u);
}

TEST_F(FrameSinkTest, ASinkFallenBehindDropsToTheNextKeyPictureAndAsksForOne) {
  auto sink = make();
  auto ch = std::make_shared<GatedChannel>();
  slot_->set(ch);
  sink->picture({numbered(0, true), std::nullopt});
  ASSERT_TRUE(ch->wait_for_waiting());
  // The sink's thread holds picture 0 at the page; kMaxQueuedPictures wait behind it.
  for (uint32_t id = 1; id <= kMaxQueuedPictures; ++id) sink->picture({numbered(id, false), std::nullopt});
  const uint32_t over = kMaxQueuedPictures + 1;
  EXPECT_FALSE(sink->take_keyframe_wish());
  sink->picture({numbered(over, false), std::nullopt});      // one too many: the queue goes
  EXPECT_TRUE(sink->take_keyframe_wish());
  EXPECT_FALSE(sink->take_keyframe_wish()) << "once for each fall";
  sink->picture({numbered(over + 1, false), std::nullopt});  // a delta without its references
  sink->picture({numbered(over + 2, true), std::nullopt});   // a key picture starts again
  sink->picture({numbered(over + 3, false), std::nullopt});
  ch->open();
  frame_sink_flush(*sink);
  EXPECT_EQ(ch->frame_ids(), (std::vector<uint32_t>{0, over + 2, over + 3}));
}

TEST_F(FrameSinkTest, SoftwareDecodingWaitsForThePictureAndMatchesTheDecoder) {
  const auto pictures = stream(96, 64, 6);
  ASSERT_EQ(pictures.size(), 6u);
  ASSERT_TRUE(pictures[0].keyframe);
  decode_->store(true);
  int made = 0;
  auto sink = make([&made]() -> Result<std::unique_ptr<video::H264Decoder>, std::string> {
    if (++made == 1) return Unexpected(std::string("no decoder today"));
    return video::H264Decoder::make();
  });
  auto ch = register_channel();
  // A picture cut after its parameter sets: the decoder has no picture yet.
  const std::vector<video::NalUnit> nals = video::nal_split(pictures[0].data);
  ASSERT_GE(nals.size(), 3u);
  records::CompletedPicture parameters = pictures[0];
  parameters.data.resize(nals[2].start);
  sink->picture({pictures[1], std::nullopt});  // creation fails: dropped
  sink->picture({parameters, std::nullopt});   // made now, no picture yet: nothing sent
  frame_sink_flush(*sink);
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(ch->messages.empty());
  auto reference = video::H264Decoder::make();
  ASSERT_TRUE(reference);
  Bytes rgba;
  ASSERT_TRUE(video::h264_decode_rgba(**reference, parameters.data, rgba));
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    sink->picture({pictures[i], std::nullopt});
    frame_sink_flush(*sink);
    auto got = video::h264_decode_rgba(**reference, pictures[i].data, rgba);
    ASSERT_TRUE(got && *got);
    ASSERT_EQ(ch->messages.size(), i + 1);
    const Bytes& m = ch->messages[i];
    ASSERT_EQ(m.size(), kScreenHeadLen + rgba.size());
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], pictures[i].keyframe ? 1 : 0);
    EXPECT_EQ(m[2] | m[3] << 8, 96);
    EXPECT_EQ(m[4] | m[5] << 8, 64);
    EXPECT_EQ(m[8], 100 + i);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), m.begin() + kScreenHeadLen));
  }
  EXPECT_EQ(made, 2);
  sink->stream_ended({.camera = true, .sender = 4});  // a camera's end keeps the decoder
  sink->picture({pictures[0], std::nullopt});
  frame_sink_flush(*sink);
  EXPECT_EQ(made, 2);
  sink->stream_ended({});
  sink->picture({pictures[0], std::nullopt});
  frame_sink_flush(*sink);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(ch->messages.size(), pictures.size() + 2);
}

TEST_F(FrameSinkTest, CameraPicturesAreNeverDecodedHere) {
  decode_->store(true);
  int made = 0;
  auto sink = make([&made]() -> Result<std::unique_ptr<video::H264Decoder>, std::string> {
    ++made;
    return video::H264Decoder::make();
  });
  auto ch = register_channel();
  const auto pictures = stream(64, 64, 1);
  ASSERT_EQ(pictures.size(), 1u);
  sink->camera(5, pictures[0]);
  frame_sink_flush(*sink);
  EXPECT_EQ(made, 0);
  ASSERT_EQ(ch->messages.size(), 1u);
  EXPECT_EQ(ch->messages[0], camera_message(5, true, 64, 64, pictures[0].data));
}

TEST_F(FrameSinkTest, TheRecorderGetsPicturesWithoutAChannel) {
  hv::testing::TempDir dir;
  hv::testing::FakeClock clock;
  auto rec = recording::recorder_start({.title = "Sink", .sample_rate = 48000, .picture = true},
                                       {dir.path() / "Music", dir.path() / "Videos", &clock});
  ASSERT_TRUE(rec) << rec.error();
  auto sink = make();
  // SPS, PPS and an IDR slice.
  const records::CompletedPicture pic =
      key_picture("00 00 00 01 67 42 C0 1F 8C 00 00 00 01 68 CE 3C 80 00 00 01 65 88 84", 320, 240);
  clock.advance(std::chrono::milliseconds(100));
  sink->picture({pic, std::nullopt});
  frame_sink_flush(*sink);
  const auto files = recording::recorder_stop(*rec);
  ASSERT_EQ(files.size(), 1u);
  const Bytes movie = hv::testing::read_all(files[0]);
  const Bytes slice = hv::testing::from_hex("00 00 00 03 65 88 84");
  EXPECT_NE(std::search(movie.begin(), movie.end(), slice.begin(), slice.end()), movie.end());
}

// A clock that moves on by one of the memory buffer's frame intervals each
// time it is read, so that the buffer cuts a frame after every item it handles.
class SteppingClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint() + kStep * ++reads_; }
  WallTime wall_now() const override { return WallTime() + kStep * reads_.load(); }

 private:
  static constexpr std::chrono::milliseconds kStep{100};
  mutable std::atomic<int64_t> reads_{0};
};

TEST_F(FrameSinkTest, TheMemoryBufferGetsPicturesWithoutAChannel) {
  static SteppingClock clock;  // the buffer's thread may read it until it has ended
  const auto pictures = stream(320, 180, 1);
  ASSERT_EQ(pictures.size(), 1u);
  recording::clipbuf_start(clock);
  auto sink = make();
  sink->picture({pictures[0], std::nullopt});
  frame_sink_flush(*sink);
  const std::optional<Bytes> clip = recording::clipbuf_take_clip();  // queued after the picture
  recording::clipbuf_wipe();
  ASSERT_TRUE(clip);

  hv::testing::TempDir dir;
  const auto path = dir.path() / "clip.mp4";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(clip->data()), static_cast<std::streamsize>(clip->size()));
  const auto frames = hv::testing::run_tool(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  ASSERT_EQ(frames.exit_code, 0) << frames.err;
  constexpr size_t kFrameLen = 640 * 360;
  ASSERT_GE(frames.out.size(), kFrameLen);
  // Frames cut before the picture arrived are black; the one cut after it shows it.
  uint64_t brightest = 0;
  for (size_t at = 0; at + kFrameLen <= frames.out.size(); at += kFrameLen) {
    uint64_t sum = 0;
    for (size_t i = at; i < at + kFrameLen; ++i) sum += uint8_t(frames.out[i]);
    brightest = std::max(brightest, sum / kFrameLen);
  }
  EXPECT_GT(brightest, 40u);
}

}  // namespace
}  // namespace hv::ui
