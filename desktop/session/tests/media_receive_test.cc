/*
 * Feeds hand-built media messages to a session and checks what reaches its frame sink, translator,
 * counters and outgoing queues. A screen message passes a sender check, then reassembly, then
 * reading of the crop header and side data, and is finally shown at once or held in the release
 * queue. The media clock follows the fake clock, which moves only on rt_.advance(), so transit
 * times and due times come out exact. Tests set room() fields such as fixed_delay_ms directly to
 * choose a path. The camera, click, report and view figure tests at the end also cover the sending
 * and reporting side.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "desktop/records/feedback.h"
#include "desktop/records/parity_message.h"
#include "desktop/records/picture/picture_records.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/src/report_figures.h"
#include "desktop/session/src/room_state.h"
#include "desktop/session/tests/media_receive_fixture.h"
#include "testing/hex.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using records::MediaKind;
using ::testing::ElementsAre;

// The spans point into the given messages and copy nothing, so the messages must outlive the
// result.
std::vector<ByteSpan> spans(const std::vector<Bytes>& messages) { return {messages.begin(), messages.end()}; }

TEST_F(MediaReceiveTest, ScreenPicturesReachTheSinkInOrderAndOnlyFromTheHost) {
  const Bytes p0 = access_unit(true, 3000, 1), p1 = access_unit(false, 2500, 2), p2 = access_unit(false, 2800, 3);
  // Another member sends a fragment that would fill the host's first slot.
  receive(screen_fragments(0, access_unit(true, 3000, 0xEE), true)[0], /*from=*/3);
  // Picture 0 arrives whole from the host after member 3's fragment for the same frame id and
  // index. Had that fragment been stored, the data compared below would contain 0xEE bytes.
  receive(screen_fragments(0, p0, true));
  receive(screen_fragments(1, p1, false));
  std::vector<Bytes> f2 = screen_fragments(2, p2, false);
  // Picture 2 arrives last fragment first, so its bytes match p2 only if fragments are placed by
  // index and not by arrival.
  std::reverse(f2.begin(), f2.end());
  receive(f2);

  ASSERT_THAT(sink_->frame_ids(), ElementsAre(0u, 1u, 2u));
  EXPECT_EQ(sink_->pictures[0].picture.data, p0);
  EXPECT_EQ(sink_->pictures[1].picture.data, p1);
  EXPECT_EQ(sink_->pictures[2].picture.data, p2);
  EXPECT_FALSE(sink_->pictures[0].crop);
  EXPECT_EQ(room().shown_generation, 1);
  EXPECT_EQ(room().recv.pictures_completed, 3u);
}

TEST_F(MediaReceiveTest, CropHeaderAndSideDataAreRead) {
  const Bytes damage = framed_payload_build(DamageMap{{0x0F}, 64, 2, 2, false});
  const Bytes plain = access_unit(true, 2000);
  Bytes au = sei_insert(plain, sei_user_data_build(sei_id("halvern-damage-1"), damage));
  au = sei_insert(au, sei_user_data_build(sei_id("halvern-clk2pic1"), clk2pic_payload_build(kMe, now_us() - 40000, 7000)));
  // "HVC" 1, x 10, y 20, w 640, h 360, full 1280 x 720.
  Bytes picture = testing::from_hex("48564301 0a00 1400 8002 6801 0005 d002");
  // The crop header stands in front of the access unit, outside the video data. Its numbers are
  // 16-bit little endian: 80 02 is 0x0280, or 640.
  picture.insert(picture.end(), au.begin(), au.end());
  receive(screen_fragments(0, picture, true));

  ASSERT_EQ(sink_->pictures.size(), 1u);
  const ReceivedPicture& got = sink_->pictures[0];
  EXPECT_EQ(got.picture.data, plain);  // both messages are gone before the sink
  EXPECT_EQ(got.crop, (PictureCrop{10, 20, 640, 360, 1280, 720}));
  EXPECT_EQ(got.picture.damage_map, damage);
  // The clock has not moved since the payload was built, so a click stamped 40,000 us ago gives
  // exactly 40.0 ms. The 7,000 us field becomes 7.0 ms.
  EXPECT_THAT(room().recv.c2p_samples, ElementsAre(ClickToPicture{40.0, 7.0}));
  EXPECT_EQ(room().recv.c2p_count, 1u);

  // A picture of nothing but a crop header becomes empty, crop applied.
  receive(screen_fragments(1, testing::from_hex("48564301 0000 0000 0005 d002 0005 d002"), true));
  // These 16 bytes are the header alone, so no video data is left once it is cut off. The picture
  // is still delivered, because its crop is news to the viewer.
  ASSERT_EQ(sink_->pictures.size(), 2u);
  EXPECT_TRUE(sink_->pictures[1].picture.data.empty());
  EXPECT_EQ(sink_->pictures[1].crop, (PictureCrop{0, 0, 1280, 720, 1280, 720}));
}

// A sample counts only if its age is above 0 and below 10,000,000 us, with both ends excluded, and
// if the click was this member's own.
TEST_F(MediaReceiveTest, ClickSamplesOnlyForMyClicksWithinTenSeconds) {
  const struct {
    const char* name;
    uint32_t clicker;
    uint64_t c_us;
    bool taken;
  } kCases[] = {
      {"1 us", kMe, 1, true},
      {"9,999,999 us", kMe, 9999999, true},
      {"c = 0", kMe, 0, false},
      {"c = 10,000,000 us", kMe, 10000000, false},
      {"another member's click", 3, 5000, false},
  };
  uint32_t frame_id = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = room().recv.c2p_count;
    const Bytes au = sei_insert(access_unit(true, 500), sei_user_data_build(sei_id("halvern-clk2pic1"),
                                                                            clk2pic_payload_build(c.clicker, now_us() - c.c_us, 0)));
    receive(screen_fragments(frame_id++, au, true));
    EXPECT_EQ(room().recv.c2p_count - before, c.taken ? 1u : 0u);
  }
  // A refused sample does not cost the picture: the sink still gets one for each case.
  EXPECT_EQ(sink_->pictures.size(), std::size(kCases));
}

// The picture is stamped now and arrives now, so its transit is 0 and it falls due 100 ms later.
// The two steps check either side of that, at 95 ms and at 105 ms.
TEST_F(MediaReceiveTest, FixedDelayHoldsPicturesUntilDue) {
  room().fixed_delay_ms = 100;
  send_picture(0, true);
  EXPECT_TRUE(sink_->pictures.empty());
  EXPECT_EQ(room().recv.release_queue.size(), 1u);
  rt_.advance(95ms);
  EXPECT_TRUE(sink_->pictures.empty());
  rt_.advance(10ms);
  EXPECT_THAT(sink_->frame_ids(), ElementsAre(0u));

  // While holding control the member sees pictures at once.
  room().ui.i_have_control = true;
  // The fixed delay is still 100 ms here and the clock does not move, so only i_have_control can
  // let picture 1 through.
  send_picture(1, false);
  EXPECT_THAT(sink_->frame_ids(), ElementsAre(0u, 1u));
}

TEST_F(MediaReceiveTest, PictureDueTooFarAheadFlushesTheQueueFirst) {
  room().fixed_delay_ms = 100;
  send_picture(0, true);
  send_picture(1, false);
  EXPECT_TRUE(sink_->pictures.empty());
  room().fixed_delay_ms = 1600;
  // Picture 2 would be due 1,600 ms ahead, which is too far to queue, so it is shown at once.
  // Pictures 0 and 1 must leave before it, though not yet due, or the order would break. A delay
  // of 1,000 ms is still queued in the next test.
  send_picture(2, false);
  EXPECT_THAT(sink_->frame_ids(), ElementsAre(0u, 1u, 2u));
  EXPECT_TRUE(room().recv.release_queue.empty());
}

TEST_F(MediaReceiveTest, FullReleaseQueueFlushes) {
  room().fixed_delay_ms = 1000;
  // The clock stands still in this loop, so no picture falls due and the queue fills to its limit
  // exactly.
  for (uint32_t id = 0; id < kMaxReleaseQueue; ++id) send_picture(id, id == 0, 200);
  EXPECT_TRUE(sink_->pictures.empty());
  EXPECT_EQ(room().recv.release_queue.size(), kMaxReleaseQueue);
  // One picture more than the queue can hold releases the whole queue and then goes out itself, so
  // nothing is dropped and the ids stay in order.
  send_picture(kMaxReleaseQueue, false, 200);
  ASSERT_EQ(sink_->pictures.size(), kMaxReleaseQueue + 1);
  for (uint32_t id = 0; id <= kMaxReleaseQueue; ++id) EXPECT_EQ(sink_->pictures[id].picture.frame_id, id);
}

// Control wins over any delay, then the fixed delay, the DAW delay and the voice offset are tried
// in that order. The first two delays are added to the base delay: 1,000,000 + 5,000 + 80,000 =
// 1,085,000. The voice offset takes the place of the base delay: 1,000,000 + 9,000 = 1,009,000.
// The last case gives 1,000 - 9,000 + 1,000 = -7,000, which is raised to 0.
TEST(PictureDueTest, Rules) {
  const struct {
    const char* name;
    uint64_t sent_us;
    int64_t base_delay_us;
    ReleaseTiming timing;
    std::optional<uint64_t> want;
  } kCases[] = {
      {"nothing known: at once", 1000000, 5000, {}, std::nullopt},
      {"control held: at once", 1000000, 5000, {.i_have_control = true, .picture_delay_ms = 80}, std::nullopt},
      {"fixed delay before all", 1000000, 5000,
       {.picture_delay_ms = 80, .daw_delay_ms = 300.0, .host_voice = {true, 9000}}, 1085000},
      {"DAW delay before voice", 1000000, 5000, {.daw_delay_ms = 250.5, .host_voice = {true, 9000}}, 1255500},
      {"voice offset", 1000000, 5000, {.host_voice = {true, 9000}}, 1009000},
      {"negative counts as 0", 1000, -9000, {.picture_delay_ms = 1}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_due_us(c.sent_us, c.base_delay_us, c.timing), c.want);
  }
}

TEST_F(MediaReceiveTest, ArrivalWindowSetsBaseDelayAndLateness) {
  const auto picture_sent_ago = [&](uint32_t id, uint64_t ago_us) {
    receive(screen_fragments(id, access_unit(id == 0, 400), id == 0, 1100, now_us() - ago_us));
  };
  picture_sent_ago(0, 30000);
  picture_sent_ago(1, 10000);
  // The base delay is the shortest transit in the window, here min(30,000, 10,000) us. Picture 0
  // was the only entry when it arrived, so its slower trip did not count as late.
  EXPECT_EQ(room().recv.base_delay_us, 10000);
  EXPECT_EQ(room().recv.max_lateness_ms, 0.0);
  picture_sent_ago(2, 50000);
  // Lateness is transit beyond the base: 50 - 10 = 40 ms.
  EXPECT_EQ(room().recv.max_lateness_ms, 40.0);

  // Refinement tiles count their lateness against the same window.
  receive(media_message(MediaKind::kRefineTiles, 0, now_us() - 100000, Bytes(10, 1)));
  // The tiles took 100 ms against the same 10 ms base, which raises the maximum from 40 to 90.
  EXPECT_EQ(room().recv.max_lateness_ms, 90.0);
  EXPECT_EQ(sink_->tile_bodies.size(), 1u);

  // Entries older than 10 s leave the window.
  rt_.advance(10001ms);
  picture_sent_ago(3, 25000);
  // The 10,000 us entry has aged out, so the base can rise again to the one transit left, 25,000
  // us.
  EXPECT_EQ(room().recv.base_delay_us, 25000);
  EXPECT_EQ(sink_->pictures.size(), 4u);
}

// Sequences are compared with wraparound, so 0 is newer than 0xFFFFFFFF, and an equal number
// counts as old. The comparison holds within one sender: member 6 may begin at 3 after member 5
// sent 7.
TEST_F(MediaReceiveTest, PointerMessagesTakeOnlyNewerSequences) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> messages;  // sender, seq
    uint64_t taken;
  } kCases[] = {
      {"7 then 6: the second is dropped", {{5, 7}, {5, 6}}, 1},
      {"7 then 7: the repeat is dropped", {{5, 7}, {5, 7}}, 1},
      {"0xFFFFFFFF then 0 wraps", {{5, 0xFFFFFFFF}, {5, 0}}, 2},
      {"another sender starts afresh", {{5, 7}, {6, 3}}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this reset the last sender and sequence of one case would decide what the next case
    // accepts.
    room().recv.last_pointer.reset();
    // Without a controller every message taken reaches the guard and is refused there.
    const uint64_t before = room().input_guard.rejected;
    for (const auto& [sender, seq] : c.messages) receive(media_message(MediaKind::kPointer, seq, 0, {}), sender);
    EXPECT_EQ(room().input_guard.rejected - before, c.taken);
  }
}

TEST_F(MediaReceiveTest, CameraPicturesGoToTheSinkAtOnceFromAtMost21Senders) {
  const auto camera_picture = [&](uint32_t sender, uint32_t frame_id) {
    uint32_t seq = 0;
    receive(records::proto_fragment_encode(MediaKind::kCameraVideo, access_unit(true, 300), frame_id,
                                           records::kFlagKeyframe, 320, 240, 0, seq, now_us(), 8192),
            sender);
  };
  room().fixed_delay_ms = 500;  // holds screen pictures, never camera pictures
  camera_picture(kMe, 0);       // own echo
  // With a limit of 21 these are members 10 to 30, which take up the places. Member 99 then finds
  // none free, while member 10 already has one.
  for (uint32_t sender = 10; sender < 10 + kMaxCameraSenders; ++sender) camera_picture(sender, 0);
  camera_picture(99, 0);  // one sender too many
  camera_picture(10, 1);  // a known sender goes on
  // One picture from each admitted sender plus the second from member 10. The own echo and member
  // 99 add nothing.
  ASSERT_EQ(sink_->cameras.size(), kMaxCameraSenders + 1);
  EXPECT_EQ(sink_->cameras.back().first, 10u);
  EXPECT_EQ(sink_->cameras.back().second.frame_id, 1u);
  EXPECT_EQ(room().camera_reassembly.size(), kMaxCameraSenders);
  EXPECT_FALSE(room().camera_reassembly.contains(99));
  EXPECT_TRUE(room().recv.camera_seen.contains(30));
}

// Keeps the application data the session hands its translator.
class AppDataTranslator final : public Translator {
 public:
  // Other kinds of message are accepted as well but not kept, so the session sees a translator
  // that takes whatever it is given.
  bool send(TranslatorMsg msg) override {
    if (auto* data = std::get_if<TranslatorAppData>(&msg)) app_data.push_back(*data);
    return true;
  }
  std::vector<TranslatorAppData> app_data;
};

// Both size limits are inclusive. Application data may come from a member other than the host but
// needs a sender id, while tiles are taken from the host alone.
TEST_F(MediaReceiveTest, ApplicationDataAndTileSizeLimits) {
  auto translator = std::make_shared<AppDataTranslator>();
  session_set_translator(*s_, translator);
  const struct {
    const char* name;
    MediaKind kind;
    size_t len;
    uint32_t from;
    bool delivered;
  } kCases[] = {
      {"app data of 4,096 bytes", MediaKind::kAppData, 4096, 7, true},
      {"app data of 4,097 bytes", MediaKind::kAppData, 4097, 7, false},
      {"app data without a sender", MediaKind::kAppData, 10, 0, false},
      {"tiles of 65,536 bytes", MediaKind::kRefineTiles, 65536, kHost, true},
      {"tiles of 65,537 bytes", MediaKind::kRefineTiles, 65537, kHost, false},
      {"tiles from another member", MediaKind::kRefineTiles, 10, 7, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The two receivers are counted together, so one check serves both kinds of message.
    const size_t before = translator->app_data.size() + sink_->tile_bodies.size();
    receive(media_message(c.kind, 0, 0, Bytes(c.len, 0x33)), c.from);
    EXPECT_EQ(translator->app_data.size() + sink_->tile_bodies.size() - before, c.delivered ? 1u : 0u);
  }
  ASSERT_EQ(translator->app_data.size(), 1u);
  EXPECT_EQ(translator->app_data[0], (TranslatorAppData{7, Bytes(4096, 0x33)}));
}

TEST_F(MediaReceiveTest, ParityRepairsALostFragmentOnlyWithTheSwitchOn) {
  for (const bool fec_on : {true, false}) {
    SCOPED_TRACE(fec_on);
    s_->fec_on = fec_on;
    // The first round leaves reassembly state behind. The reset and the fresh frame id let the
    // second round start as if nothing had been received.
    records::video_rx_reset(room().media_reassembly);
    sink_->pictures.clear();
    const Bytes picture = access_unit(true, 3000, fec_on ? 1 : 2);
    const std::vector<Bytes> fragments = screen_fragments(fec_on ? 0 : 10, picture, true);
    ASSERT_EQ(fragments.size(), 3u);
    uint32_t parity_seq = 0;
    // One parity message covers the three fragments of 1,100, 1,100 and 800 payload bytes, which
    // is enough to rebuild one of them.
    const std::vector<Bytes> parity = records::fec_encode_parity(spans(fragments), 1, parity_seq);
    ASSERT_EQ(parity.size(), 1u);
    const uint64_t bytes_before = room().recv.screen_rx_bytes;
    receive(fragments[0]);
    receive(fragments[2]);
    // Fragment 1 is never delivered, so only this message can complete the picture. With the
    // switch off it has no such effect.
    receive(parity[0]);
    if (fec_on) {
      ASSERT_EQ(sink_->pictures.size(), 1u);
      EXPECT_EQ(sink_->pictures[0].picture.data, picture);
      // The figure counts bytes that really arrived, parity included. The rebuilt fragment is not
      // added.
      EXPECT_EQ(room().recv.screen_rx_bytes - bytes_before, fragments[0].size() + fragments[2].size() + parity[0].size());
    } else {
      EXPECT_TRUE(sink_->pictures.empty());
    }
  }
}

TEST_F(MediaReceiveTest, LostFragmentIsNackedTwiceThenAKeyPictureIsAsked) {
  relay::QuicPathState& quic = *s_->link.state->quic;
  quic.path_up = true;
  send_picture(0, true);
  std::vector<Bytes> f1 = screen_fragments(1, access_unit(false, 3000), false);
  // Only index 1 of picture 1 is missing. Picture 2 arrives whole but has to wait behind the gap,
  // since it is not a key picture.
  f1.erase(f1.begin() + 1);
  receive(f1);
  send_picture(2, false);
  EXPECT_THAT(sink_->frame_ids(), ElementsAre(0u));

  rt_.advance(20ms);
  const Bytes nack = records::proto_encode_nack(kHost, 1, std::vector<uint16_t>{1});
  {
    // The lock covers this block only, so it is not held while the clock advances below and the
    // session queues more datagrams.
    MutexLock lock(quic.queue_mu);
    EXPECT_THAT(quic.datagram_queue, ElementsAre(nack, nack));
    quic.datagram_queue.clear();
  }
  // One request is queued as two identical datagrams, and the counter goes by requests. The key
  // picture request below follows the same pattern.
  EXPECT_EQ(quic.nack_tx.load(), 1u);

  // Nobody answers: picture 1 is given up and a key picture asked for.
  rt_.advance(1000ms);
  EXPECT_EQ(room().recv.keyframe_requests, 1u);
  EXPECT_EQ(quic.key_tx.load(), 1u);
  const Bytes kf = records::proto_encode_kf_request(kHost);
  MutexLock lock(quic.queue_mu);
  EXPECT_EQ(std::count(quic.datagram_queue.begin(), quic.datagram_queue.end(), kf), 2);
  EXPECT_TRUE(control().empty());
}

// The same loss as in the test above, but with the datagram path down. The gap is still given up
// after the wait, and keyframe_requests counts the request whichever way it travels.
TEST_F(MediaReceiveTest, WithoutTheDatagramPathNoNackAndTheKeyPictureRequestIsAControlMessage) {
  send_picture(0, true);
  std::vector<Bytes> f1 = screen_fragments(1, access_unit(false, 3000), false);
  f1.erase(f1.begin() + 1);
  receive(f1);
  send_picture(2, false);
  rt_.advance(1000ms);
  EXPECT_EQ(s_->link.state->quic->nack_tx.load(), 0u);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"kf_request"})"));
  EXPECT_EQ(room().recv.keyframe_requests, 1u);
}

TEST_F(MediaReceiveTest, ASinkThatFellBehindGetsOneKeyPictureAsked) {
  send_picture(0, true);
  rt_.advance(20ms);
  EXPECT_TRUE(control().empty());
  // Reading the wish clears it in the sink, so a single check by the session uses it up. That is
  // why the 100 ms at the end bring no second request.
  sink_->keyframe_wish = true;
  rt_.advance(20ms);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"kf_request"})"));
  EXPECT_EQ(room().recv.keyframe_requests, 1u);
  rt_.advance(100ms);
  EXPECT_EQ(room().recv.keyframe_requests, 1u) << "one ask for each wish";
}

// The datagram form of the request carries the host's member id. With no host known there is
// nothing to put there, so the control channel is used even though the path is up.
TEST_F(SessionTest, KeyframeRequestWithoutHostIsAControlMessage) {
  start();
  welcome({{"peer", kMe}});
  s_->link.state->quic->path_up = true;
  session_request_keyframe(*s_);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"kf_request"})"));
  EXPECT_EQ(s_->link.state->quic->key_tx.load(), 0u);
}

TEST_F(SessionTest, SharingHostNotesOneClickPerTwoSeconds) {
  start();
  s_->media_slots.media_now = [this] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(rt_.fake_clock().now().time_since_epoch()).count());
  };
  welcome({{"peer", kHost}, {"host", kHost}});
  {
    // Input is taken only from the guard's controller while this member shares. Setting the guard
    // by hand skips the request and grant exchange and makes member 5 the controller.
    InputGuard& g = room().input_guard;
    g.active = g.armed = true;
    g.controller = g.holder = 5;
    room().ui.sharing = true;
  }
  const auto input = [&](uint32_t from, uint64_t sent_us) {
    media_receive(*s_, from_peer(media_message(MediaKind::kInput, 0, sent_us, {}), from));
  };
  const auto click = [&] {
    MutexLock lock(s_->media_slots.click_mu);
    return s_->media_slots.pending_click;
  };
  input(6, 111);  // not the controller
  EXPECT_FALSE(click());
  EXPECT_EQ(s_->media_slots.last_remote_input_us.load(), 0u);

  // taken_us is read from this side's media clock, whereas sent_us is the sender's stamp copied
  // from the message header.
  const uint64_t first_us = s_->media_slots.media_now();
  input(5, 222);
  ASSERT_TRUE(click());
  EXPECT_EQ(click()->sent_us, 222u);
  EXPECT_EQ(click()->sender, 5u);
  EXPECT_EQ(click()->taken_us, first_us);
  EXPECT_EQ(s_->media_slots.last_remote_input_us.load(), first_us);

  rt_.advance(2000ms);
  input(5, 333);
  // The gap must be more than 2 s: at exactly 2,000 ms the old click stays, and 1 ms later a new
  // one replaces it.
  EXPECT_EQ(click()->sent_us, 222u);
  rt_.advance(1ms);
  input(5, 444);
  EXPECT_EQ(click()->sent_us, 444u);
}

TEST_F(SessionTest, CameraPictureIsSentOnlyLiveAndUpTo512KiB) {
  start();
  session_send_camera_frame(*s_, Bytes(1000, 1), true, 320, 240);  // not live yet
  EXPECT_TRUE(link_.take_sent().empty());
  welcome({{"peer", kMe}, {"role", "musician"}});

  session_send_camera_frame(*s_, Bytes(524289, 1), true, 640, 480);
  EXPECT_TRUE(link_.take_sent().empty());
  session_send_camera_frame(*s_, Bytes(524288, 1), true, 640, 480);
  const auto sent = link_.take_sent();
  // 524,288 bytes in pieces of 8,192 make 64 messages. One byte more, as in the call before, sends
  // nothing at all.
  ASSERT_EQ(sent.size(), 64u);
  const auto first = records::video_fragment_parse(ByteSpan(reinterpret_cast<const uint8_t*>(sent[0].payload.data()),
                                                             sent[0].payload.size()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->media.kind, MediaKind::kCameraVideo);
  EXPECT_TRUE(first->media.keyframe());
  EXPECT_EQ(first->video, (records::VideoFragmentHeader{0, 0, 64, 640, 480, 0, 1}));
  EXPECT_TRUE(snap().my_camera);

  // Over the datagram path: 1,100-byte pieces, the next frame id, the sequence going on.
  s_->link.state->quic->path_up = true;
  session_send_camera_frame(*s_, Bytes(2500, 1), false, 640, 480);
  std::vector<records::FragmentView> views;
  std::vector<Bytes> kept;
  while (auto m = relay::relay_dequeue(s_->link, relay::Writer::kQuic, true)) kept.push_back(m->payload);
  for (const Bytes& m : kept) views.push_back(*records::video_fragment_parse(m));
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].video.frame_id, 1u);
  // The first picture used sequences 0 to 63, so the next begins at 64. The two refused calls used
  // up neither a frame id nor a sequence number. 2,500 bytes make pieces of 1,100, 1,100 and 300.
  EXPECT_EQ(views[0].media.seq, 64u);
  EXPECT_EQ(views[2].media.seq, 66u);
  EXPECT_EQ(views[0].payload.size(), records::kQuicChunk);
}

TEST_F(MediaReceiveTest, StatusReportReadsTheFiguresAndResetsLatenessAndLoss) {
  receive(screen_fragments(0, access_unit(true, 400), true, 1100, now_us() - 20000));
  receive(screen_fragments(1, access_unit(false, 400), false, 1100, now_us() - 50000));
  // Only a key picture can be shown across the gap. A dependent picture would wait for 2 to 4, as
  // picture 2 does in the NACK test.
  receive(screen_fragments(5, access_unit(true, 400), true));  // 2..4 lost on the way
  ASSERT_THAT(sink_->frame_ids(), ElementsAre(0u, 1u, 5u));

  ReportRoom r;
  report_receive_read(room(), r);
  EXPECT_EQ(r.rx_frames, 3u);
  // Picture 1 took 50 ms against a best of 20 ms, hence 30. Picture 5 then arrives with no
  // transit, which lowers the best to 0 but leaves the maximum alone.
  EXPECT_EQ(r.rx_late_max_ms, 30.0);
  EXPECT_EQ(r.best_transit_us, 0u);
  EXPECT_EQ(r.rx_lost, 3u);
  EXPECT_EQ(r.frames_lost, 3u);
  r.rx_late_max_ms = 0;
  r.rx_lost = 0;
  // Writing back the zeroed figures starts a new reporting period for lateness and recent loss.
  // frames_lost is a running total and stays at 3.
  report_receive_write(room(), r);
  report_receive_read(room(), r);
  EXPECT_EQ(r.rx_late_max_ms, 0.0);
  EXPECT_EQ(r.rx_lost, 0u);
  EXPECT_EQ(r.frames_lost, 3u);

  session_set_view_stats(*s_, {640, 360, 30, 2, 30});
  rt_.advance(1500ms);
  const auto v = report_view_stats(*s_, rt_.fake_clock().now());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->w, 640u);
  EXPECT_EQ(v->age, 1500ms);
}

TEST_F(SessionTest, ViewStatsAreKeptWithTheirInstant) {
  start();
  EXPECT_FALSE(session_view_stats(*s_));
  session_set_view_stats(*s_, {1280, 720, 29.5, 3.25, 30});
  // The clock has not moved since the call, so the stored instant can be compared exactly. Before
  // the first call there is no value at all.
  EXPECT_EQ(session_view_stats(*s_), (ViewStatsAt{rt_.fake_clock().now(), {1280, 720, 29.5, 3.25, 30}}));
}

TEST(CameraSendersTest, FirstFragmentCreatesAStartEntryAndEntriesStay) {
  std::map<uint32_t, records::VideoReassembler> cams;
  records::VideoReassembler& first = sender_entry_insert(cams, 4);
  EXPECT_FALSE(first.next());
  EXPECT_TRUE(first.resyncing());
  // A second insert for the same sender must return the existing reassembler, not a fresh one, or
  // a half-received picture would be lost. References stay valid as senders are added because
  // std::map does not move its entries.
  EXPECT_EQ(&sender_entry_insert(cams, 4), &first);
  EXPECT_EQ(cams.size(), 1u);
}

}  // namespace
}  // namespace hv::session
