/*
 * Follows a captured frame from session_push_screen_frame through the encoder to the relay link,
 * and checks the control messages that announce, pause and stop a share. The fixture makes this
 * member the host and swaps in a fake encoder whose shared state sets the picture size. Encoding
 * runs on another thread, so wait_pictures() drains the link until enough fragments have been
 * joined into pictures. Pauses and cursor positions are sent only once a share has started. The
 * share's generation moves on with each start and each new captured size, and the input guard
 * carries the same number.
 */
#include <gmock/gmock.h>

#include <thread>

#include "base/byte_reader.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"
#include "desktop/session/share.h"
#include "desktop/session/src/screen_share.h"
#include "desktop/session/tests/session_fixture.h"
#include "testing/notifier.h"
#include "testing/video/fake_video_encoder.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using nlohmann::json;

// One picture as the viewers receive it: its fragments in order, joined.
struct WirePicture {
  // Both headers come from the fragment with index 0; take_media() checks that later fragments
  // agree on flags and generation.
  records::MediaHeader media;
  records::VideoFragmentHeader video;
  Bytes data;
  size_t parity = 0;
};

class ScreenShareTest : public SessionTest {
 protected:
  void SetUp() override {
    // Set before start(). Each encoder the factory makes works on the same encoder_ state, so a
    // test can change the output between frames.
    encoder_factory_ = [this](uint32_t, float, uint8_t) { return testing::fake_encoder(encoder_); };
    start();
    welcome({{"peer", 1}, {"host", 1}, {"peers", json::array({{{"peer", 1}}, {{"peer", 2}}})}});
    control();
  }

  void share(uint32_t w = 640, uint32_t h = 360) {
    session_start_share(*s_, "Screen 1", w, h, std::nullopt);
    control();
  }
  static Bytes frame(uint64_t w, uint64_t h, uint8_t level = 120) { return Bytes(w * h * 4, level); }

  // Takes what the link's writers would send until `pictures` complete
  // pictures arrived. The encoder runs on its own thread and tells no one
  // when it has sent: look until it has, within a bound that only an encoder
  // that never sends reaches.
  std::vector<WirePicture> wait_pictures(size_t pictures) {
    const auto bound = std::chrono::steady_clock::now() + testing::kWaitBound;
    while (complete_.size() < pictures && std::chrono::steady_clock::now() < bound) {
      bool any = false;
      for (relay::Writer w : {relay::Writer::kQuic, relay::Writer::kWebSocket}) {
        // Both writers are drained, since media can go out by either. Text messages are taken off
        // too and dropped, so a test has to read its control messages before this.
        while (auto m = relay::relay_dequeue(link_.link(), w, true)) {
          any = true;
          if (!m->text) take_media(m->payload);
        }
      }
      if (!any) std::this_thread::yield();
    }
    // Holds all pictures since the test began, so a later call must ask for the total: 2 to wait
    // for one more after the first.
    return complete_;
  }

  void take_media(const Bytes& message) {
    auto head = records::media_header_parse(message);
    if (!head) return;
    // Parity has no picture of its own here. It counts towards the last complete picture, so it
    // has to follow that picture's fragments on the link.
    if (head->kind == records::MediaKind::kParity) {
      if (!complete_.empty()) ++complete_.back().parity;
      return;
    }
    auto f = records::video_fragment_parse(message);
    if (!f || head->kind != records::MediaKind::kScreenVideo) return;
    if (f->video.index == 0) building_ = WirePicture{f->media, f->video, {}, 0};
    building_.data.insert(building_.data.end(), f->payload.begin(), f->payload.end());
    EXPECT_EQ(f->media.flags, building_.media.flags);
    EXPECT_EQ(f->video.generation, building_.video.generation);
    // Fragments are taken in link order, so the last index closes the picture: with a count of 5
    // that is index 4.
    if (f->video.index + 1 == f->video.count) complete_.push_back(building_);
  }

  std::shared_ptr<testing::FakeEncoderState> encoder_ = std::make_shared<testing::FakeEncoderState>();
  WirePicture building_;
  std::vector<WirePicture> complete_;
};

TEST_F(ScreenShareTest, StartAnnouncesArmsAndAdvancesTheGeneration) {
  session_start_share(*s_, "Screen 1", 1920, 1080, std::string(60, 'd'));
  EXPECT_THAT(control(), ElementsAre("{\"daw\":\"" + std::string(48, 'd') +
                                     "\",\"h\":1080,\"label\":\"Screen 1\",\"on\":true,\"os\":\"windows\","
                                     "\"t\":\"screen\",\"w\":1920}"));
  EXPECT_TRUE(last_state().sharing);
  EXPECT_EQ(last_state().screen_daw, std::string(48, 'd'));
  EXPECT_EQ(last_state().screen_label, "Screen 1") << "the sharer names what it shares";
  {
    RoomLock lock(*s_);
    EXPECT_TRUE(room().input_guard.armed);
    EXPECT_EQ(room().share.generation.generation, 1);
    EXPECT_EQ(room().input_guard.generation, 1);
    // The highest 16-bit value, so the next start has to wrap. It must give 1, because 0 is what
    // the room holds before a first share.
    room().share.generation.generation = 65535;
  }
  session_start_share(*s_, "Screen 2", 800, 600, std::nullopt);
  EXPECT_THAT(control(), ElementsAre(R"({"daw":"","h":600,"label":"Screen 2","on":true,"os":"windows","t":"screen","w":800})"));
  EXPECT_EQ(last_state().screen_label, "Screen 2");
  {
    RoomLock lock(*s_);
    EXPECT_EQ(room().share.generation.generation, 1);  // 0 is skipped
  }

  session_stop_share(*s_);
  EXPECT_THAT(control(), ElementsAre(R"({"on":false,"t":"screen"})"));
  const size_t states = num_states();
  session_stop_share(*s_);
  EXPECT_TRUE(control().empty());
  EXPECT_EQ(num_states(), states + 1);  // published all the same
  RoomLock lock(*s_);
  EXPECT_FALSE(room().input_guard.armed);
  EXPECT_FALSE(room().screen_message);
}

TEST_F(ScreenShareTest, BlockedRoomOrAnotherHostStartsNothing) {
  const struct {
    const char* name;
    relay::JoinFlags flags;
    bool relay_lock;
    bool host;
  } kCases[] = {
      {"service refuses screen", {.screen_refused = true}, false, true},
      {"relay locks screen", {}, true, true},
      {"not the host", {}, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so the refusal in the first one doesn't carry over and each case has
    // a single reason to be blocked.
    link_.tickets()->set_flags(c.flags);
    {
      RoomLock lock(*s_);
      room().lock_screen = c.relay_lock;
      room().ui.i_am_host = c.host;
    }
    const size_t states = num_states();
    session_start_share(*s_, "Screen 1", 640, 360, std::nullopt);
    EXPECT_TRUE(control().empty());
    EXPECT_EQ(num_states(), states);
    RoomLock lock(*s_);
    EXPECT_FALSE(room().ui.sharing);
    EXPECT_EQ(room().share.generation.generation, 0);
  }
  // One block comes from the service and one from the relay; the result has to join both sources.
  link_.tickets()->set_flags({.control_refused = true});
  {
    RoomLock lock(*s_);
    room().lock_screen = true;
  }
  EXPECT_EQ(session_room_blocks(*s_), (RoomBlocks{true, true}));
}

TEST_F(ScreenShareTest, PauseReportsResendTheAnnouncementOnce) {
  session_set_screen_paused(*s_, "stopped");  // not sharing yet
  EXPECT_TRUE(control().empty());
  share();
  session_set_screen_paused(*s_, "dark");
  EXPECT_THAT(control(), ElementsAre(R"({"daw":"","h":360,"label":"Screen 1","on":true,"os":"windows","paused":"dark","t":"screen","w":640})"));
  session_set_screen_paused(*s_, "dark");
  EXPECT_TRUE(control().empty());
  // A reconnect tells the room again, pause included.
  link_.welcome({{"peer", 1}, {"host", 1}, {"peers", json::array({{{"peer", 1}}, {{"peer", 2}}})}});
  pump();
  const std::vector<std::string> again = control();
  EXPECT_NE(std::find(again.begin(), again.end(),
                      R"({"daw":"","h":360,"label":"Screen 1","on":true,"os":"windows","paused":"dark","t":"screen","w":640})"),
            again.end());
  {
    RoomLock lock(*s_);
    // Cleared so that the last check sees a request made when the pause ends, from where viewers
    // need a picture that doesn't build on earlier ones.
    room().keyframe_wanted = false;
  }
  session_set_screen_paused(*s_, "");
  EXPECT_THAT(control(), ElementsAre(R"({"daw":"","h":360,"label":"Screen 1","on":true,"os":"windows","paused":"","t":"screen","w":640})"));
  session_set_screen_paused(*s_, "");
  EXPECT_TRUE(control().empty());
  RoomLock lock(*s_);
  EXPECT_TRUE(room().keyframe_wanted);
}

TEST_F(ScreenShareTest, HostCursorOnlyWhileSharing) {
  session_send_host_cursor(*s_, std::make_pair(uint16_t{5}, uint16_t{6}));
  EXPECT_TRUE(control().empty());
  share();
  session_send_host_cursor(*s_, std::make_pair(uint16_t{5}, uint16_t{65535}));
  session_send_host_cursor(*s_, std::nullopt);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"cursor","x":5,"y":65535})", R"({"on":false,"t":"cursor"})"));
}

TEST_F(ScreenShareTest, QualityPresetLowersTheRateAndAsksForAKeyPicture) {
  {
    MutexLock lock(s_->video_rate.mu);
    s_->video_rate.rc.rate = 8'000'000;
  }
  session_set_quality(*s_, Quality::kSaver);
  {
    MutexLock lock(s_->video_rate.mu);
    // The saver preset pulls the rate down from 8,000,000 at once. Going to kMax afterwards
    // changes the mode but doesn't raise the rate.
    EXPECT_EQ(s_->video_rate.rc.rate, 1'500'000u);
  }
  session_set_quality(*s_, Quality::kMax);
  {
    MutexLock lock(s_->video_rate.mu);
    EXPECT_EQ(s_->video_rate.rc.rate, 1'500'000u);
    EXPECT_EQ(s_->video_rate.rc.mode, Quality::kMax);
  }
  // exchange() clears the flag, so the check after choosing kMax again shows that an unchanged
  // preset sets nothing.
  EXPECT_TRUE(s_->share.quality_changed.exchange(false));
  {
    RoomLock lock(*s_);
    EXPECT_TRUE(room().keyframe_wanted);
    room().keyframe_wanted = false;
  }
  session_set_quality(*s_, Quality::kMax);
  EXPECT_FALSE(s_->share.quality_changed.load());
  RoomLock lock(*s_);
  EXPECT_FALSE(room().keyframe_wanted);
}

TEST_F(ScreenShareTest, PushedFramesGoOutAsScreenVideoWithCropSideDataAndParity) {
  link_.link().state->quic->path_up = true;
  s_->status_report.parity_on = true;
  {
    MutexLock lock(encoder_->mu);
    // With the crop header and the click data on top, 5,000 bytes need five fragments of 1,100:
    // four hold 4,400 and five hold 5,500.
    encoder_->picture_len = 5000;
  }
  share();
  {
    RoomLock lock(*s_);
    // Lies inside the 640 × 360 frame, so the encoded picture is 320 × 180 and the message has to
    // say where that part belongs.
    room().report_room.crop = Crop{64, 32, 320, 180};
  }
  {
    MutexLock lock(s_->media_slots.click_mu);
    s_->media_slots.pending_click = PendingClick{111, 2, 0};
  }
  session_push_screen_frame(*s_, frame(640, 360), 640, 360, 640 * 4);
  auto pictures = wait_pictures(1);
  ASSERT_EQ(pictures.size(), 1u);
  const WirePicture& p = pictures[0];
  EXPECT_TRUE(p.media.keyframe());
  EXPECT_EQ(p.video.frame_id, 0u);
  EXPECT_EQ(p.video.generation, 1);
  EXPECT_EQ(p.video.width, 320);
  EXPECT_EQ(p.video.height, 180);
  EXPECT_EQ(p.video.count, 5);  // 1,100-byte fragments over the datagram path
  EXPECT_GE(p.parity, 1u);
  // A cropped picture starts with 16 bytes: four of magic and six 16-bit numbers, giving the crop
  // and then the full size. What the reader has left after them is the encoded picture.
  ByteReader in(p.data);
  ByteSpan magic;
  uint16_t x, y, w, h, full_w, full_h;
  ASSERT_TRUE(in.read_span(4, magic) && in.read_u16_le(x) && in.read_u16_le(y) && in.read_u16_le(w) &&
              in.read_u16_le(h) && in.read_u16_le(full_w) && in.read_u16_le(full_h));
  EXPECT_EQ(Bytes(magic.begin(), magic.end()), (Bytes{'H', 'V', 'C', 1}));
  EXPECT_EQ(std::vector<int>({x, y, w, h, full_w, full_h}), std::vector<int>({64, 32, 320, 180, 640, 360}));
  const ByteSpan au = in.view();
  // In H.264 these are the two parameter sets, an SEI unit with the click data, and the key
  // picture. The SEI unit has to come before the picture it belongs to.
  EXPECT_EQ(testing::nal_unit_types(au), (std::vector<int>{7, 8, 6, 5}));
  const std::string_view text(reinterpret_cast<const char*>(au.data()), au.size());
  EXPECT_NE(text.find("halvern-clk2pic1"), std::string_view::npos);
  {
    MutexLock lock(s_->media_slots.click_mu);
    EXPECT_FALSE(s_->media_slots.pending_click);
  }

  // A new captured size is a new generation; the picture is not a key picture.
  rt_.fake_clock().advance(200ms);
  {
    MutexLock lock(encoder_->mu);
    encoder_->picture_len = 300;
  }
  session_push_screen_frame(*s_, frame(800, 600), 800, 600, 800 * 4);
  pictures = wait_pictures(2);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_FALSE(pictures[1].media.keyframe());
  EXPECT_EQ(pictures[1].video.frame_id, 1u);
  EXPECT_EQ(pictures[1].video.generation, 2);
  EXPECT_EQ(pictures[1].video.width, 320);  // the crop still lies inside
  RoomLock lock(*s_);
  EXPECT_EQ(room().input_guard.generation, 2);
}

class ShareRecordingTap final : public RecorderTap {
 public:
  // The span is only a view, so the bytes are copied. The lock is there because the encoder's
  // thread may call this while the test reads.
  void screen_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    MutexLock lock(mu);
    pictures.push_back({Bytes(picture.begin(), picture.end()), key, width, height});
  }
  struct Picture {
    Bytes bytes;
    bool key;
    uint16_t width, height;
  };
  Mutex mu;
  std::vector<Picture> pictures;
};

TEST_F(ScreenShareTest, RecorderTapGetsWholePicturesAsEncoded) {
  auto tap = std::make_unique<ShareRecordingTap>();
  // The session takes ownership of the tap, so this pointer is good only until the tap is replaced
  // by nullptr at the end.
  ShareRecordingTap* seen = tap.get();
  session_set_recorder_tap(*s_, std::move(tap));
  share();
  {
    RoomLock lock(*s_);
    // The same crop and click as in the test before. With a tap set, the crop must be ignored and
    // the tap's copy must lack the click data.
    room().report_room.crop = Crop{64, 32, 320, 180};
  }
  {
    MutexLock lock(s_->media_slots.click_mu);
    s_->media_slots.pending_click = PendingClick{111, 2, 0};
  }
  session_push_screen_frame(*s_, frame(640, 360), 640, 360, 640 * 4);
  auto pictures = wait_pictures(1);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].video.width, 640);  // no crop while recording
  {
    MutexLock lock(seen->mu);
    // Read right after the picture arrived on the link, so the tap has to be called before the
    // last fragment is sent.
    ASSERT_EQ(seen->pictures.size(), 1u);
    EXPECT_TRUE(seen->pictures[0].key);
    EXPECT_EQ(seen->pictures[0].width, 640);
    EXPECT_EQ(testing::nal_unit_types(seen->pictures[0].bytes), (std::vector<int>{7, 8, 5}));  // before side data
  }
  session_set_recorder_tap(*s_, nullptr);
}

TEST_F(ScreenShareTest, StopDropsThePendingFrame) {
  share();
  {
    MutexLock lock(encoder_->mu);
    encoder_->failure = "unused";
  }
  session_stop_share(*s_);
  // Pushed after the share has ended. Whatever becomes of it, the slot has to be empty after the
  // second stop, so that the frame can't turn up in a later share.
  session_push_screen_frame(*s_, frame(64, 64), 64, 64, 256);
  session_stop_share(*s_);
  EXPECT_FALSE(s_->encoder_slot.take());
}

// Without an encoder factory the session falls back to its own software
// encoder, here the real one.
class SoftwareFallbackTest : public ScreenShareTest {
 protected:
  // Doesn't call the base SetUp(), which would set the factory. The room is otherwise alike: this
  // member is the host and can share.
  void SetUp() override {
    start();
    welcome({{"peer", 1}, {"host", 1}, {"peers", json::array({{{"peer", 1}}})}});
    control();
  }
};

TEST_F(SoftwareFallbackTest, MissingFactoryFallsBackToOpenH264) {
  share(320, 240);
  session_push_screen_frame(*s_, frame(320, 240), 320, 240, 320 * 4);
  auto pictures = wait_pictures(1);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(pictures[0].media.keyframe());
  const std::vector<int> types = testing::nal_unit_types(pictures[0].data);
  // Type 5 is the H.264 key picture. It is looked for anywhere in the list, because the real
  // encoder decides which units go with it.
  EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end());
  EXPECT_EQ(s_->share.stats.encoder_name(), "OpenH264 (software)");
}

// Offers tiles of fixed sizes and notes the limits it was given.
class TileRefiner final : public Refiner {
 public:
  void reset() override {}
  void snapshot(ByteSpan, uint64_t, uint64_t, uint64_t) override {}
  void update_geometry(ByteSpan, uint64_t, const RefineGeometry&, bool) override {}
  std::optional<DamageMap> track_damage(uint32_t, bool, Clock::TimePoint) override { return std::nullopt; }
  bool tiles_ready(Clock::TimePoint) override { return true; }
  std::vector<Bytes> build_tiles(Clock::TimePoint, uint64_t budget, size_t max_len, ByteSpan, uint64_t) override {
    budgets.push_back(budget);
    max_lens.push_back(max_len);
    // On the wire each of these gets 20 bytes more, which gives 1,020 and 520.
    return {Bytes(1000, 7), Bytes(500, 8)};
  }
  uint64_t pending_tiles() override { return 3; }
  std::vector<uint64_t> budgets;
  std::vector<size_t> max_lens;
};

TEST_F(ScreenShareTest, RefinementTilesGoOutAsTheBucketAllows) {
  TileRefiner refiner;
  const ScreenFrame held{Bytes(64 * 64 * 4, 1), 64, 64, 256, 0};
  const Clock::TimePoint now = rt_.fake_clock().now();
  // Empty and last filled a second ago. At 20 Mbit/s a second brings 2,500,000 bytes, far above
  // the limit, so the limit itself is what the test sees. After both messages 25,000 - 1,020 - 520
  // = 23,460 bytes remain.
  RefineBucket bucket{0, now - 1s};
  // 20 Mbit/s and a still picture: the bucket fills to its 25,000-byte limit.
  session_send_refine_tiles(*s_, refiner, 20'000'000, bucket, now - 1s, held);
  EXPECT_EQ(refiner.budgets, (std::vector<uint64_t>{25'000}));
  EXPECT_EQ(refiner.max_lens, (std::vector<size_t>{16384}));
  EXPECT_DOUBLE_EQ(bucket.bytes, 25'000.0 - 1020 - 520);
  EXPECT_EQ(s_->share.refine_bytes.load(), 1540u);
  EXPECT_EQ(s_->share.refine_pending_tiles.load(), 3u);
  std::vector<size_t> lens;
  for (const auto& m : link_.take_sent()) {
    auto head = records::media_header_parse(Bytes(m.payload.begin(), m.payload.end()));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, records::MediaKind::kRefineTiles);
    lens.push_back(m.payload.size());
  }
  EXPECT_EQ(lens, (std::vector<size_t>{1020, 520}));

  // Over the datagram path the messages are smaller; recent input holds them back.
  link_.link().state->quic->path_up = true;
  bucket = {25'000, now};
  session_send_refine_tiles(*s_, refiner, 20'000'000, bucket, now - 1s, held);
  EXPECT_EQ(refiner.max_lens.back(), 1150u);
  // Marks remote input as having just arrived. The bucket is filled again below, so only this can
  // keep build_tiles() from a third call.
  s_->media_slots.last_remote_input_us = s_->media_slots.media_now();
  bucket = {25'000, now};
  session_send_refine_tiles(*s_, refiner, 20'000'000, bucket, now - 1s, held);
  EXPECT_EQ(refiner.budgets.size(), 2u);
}

}  // namespace
}  // namespace hv::session
