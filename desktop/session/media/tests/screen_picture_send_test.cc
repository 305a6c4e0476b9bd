/*
 * Follows pictures through ScreenPictureSender to the messages it hands to the session and checks
 * them byte by byte or by parsed fields. On the way a picture may gain SEI units with damage and
 * click data or a crop header in front, and it is cut into fragments that parity messages may
 * follow. The fake session keeps the messages in sending order and lends the sender a click slot,
 * a share generation and a clock that the tests set by hand. Sequence numbers run on across
 * pictures, so a test that sends several uses one sender.
 */
#include "desktop/session/media/screen_picture_send.h"

#include <gtest/gtest.h>

#include "desktop/records/parity_message.h"
#include "desktop/records/video_fragment.h"
#include "testing/hex.h"

namespace hv::session {
namespace {

using hv::testing::from_hex;

// The session's side of a picture send: a recorder, a click slot, the share
// generation with a count of input releases, a switchable QUIC path and the
// sent messages.
struct FakeSession final : PictureSendHooks {
  void record_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    recorded.assign(picture.begin(), picture.end());
    recorded_key = key;
    recorded_size = {width, height};
  }
  std::optional<Bytes> damage_payload(uint32_t, bool) override { return damage; }
  std::optional<PendingClick> take_click(uint64_t encode_start_us) override {
    return pending_click_take(click, encode_start_us);
  }
  uint16_t note_captured_size(uint32_t width, uint32_t height) override {
    if (share_generation_note(generation, width, height)) ++input_releases;
    return generation.generation;
  }
  bool path_up() override { return quic; }
  void send_video(Bytes message) override { sent.push_back(std::move(message)); }
  uint64_t now_us() override { return clock_us; }

  Bytes recorded;
  bool recorded_key = false;
  std::pair<uint16_t, uint16_t> recorded_size;
  std::optional<Bytes> damage;
  std::optional<PendingClick> click;
  ShareGeneration generation;
  int input_releases = 0;
  bool quic = true;
  uint64_t clock_us = 0;
  std::vector<Bytes> sent;
};

ScreenPicture picture_of(const Bytes& bytes, bool key = false) {
  ScreenPicture p;
  p.bytes = bytes;
  p.key = key;
  p.width = 1920;
  p.height = 1080;
  p.captured_width = 1920;
  p.captured_height = 1080;
  p.frame_id = 3;
  p.capture_us = 0x1122;
  return p;
}

struct Counts {
  size_t fragments = 0;
  size_t parity = 0;
  size_t largest = 0;
};

// Sorts the messages by kind and takes the largest size over both. With one picture, no fragment
// may follow a parity message; with several, the next picture's fragments do follow the last one's
// parity, so that check has to be off.
Counts count(const std::vector<Bytes>& sent, bool one_picture = true) {
  Counts c;
  bool parity_seen = false;
  for (const Bytes& m : sent) {
    const auto head = records::media_header_parse(m);
    EXPECT_TRUE(head);
    if (head->kind == records::MediaKind::kParity) {
      parity_seen = true;
      ++c.parity;
    } else {
      EXPECT_FALSE(parity_seen && one_picture) << "fragments go before parity";
      ++c.fragments;
    }
    c.largest = std::max(c.largest, m.size());
  }
  return c;
}

TEST(ScreenPictureSendTest, FragmentSizeAndParityFollowThePath) {
  struct Case {
    const char* name;
    size_t len;
    bool quic;
    bool fec_on;
    size_t fragments;
    bool parity;
  };
  // Over QUIC a small fragment carries 1100 bytes of picture: 40,000 bytes need 37 and 563,200
  // need exactly 512. One byte more would need 513, so the sender turns to larger fragments and
  // leaves parity out, as it does over the stream, where 40,000 bytes fit in 5.
  const Case cases[] = {
      {"40 kB over QUIC", 40000, true, true, 37, true},
      {"40 kB over the stream", 40000, false, true, 5, false},
      {"40 kB over QUIC, parity off", 40000, true, false, 37, false},
      {"512 small fragments", 563200, true, true, 512, true},
      {"one byte more", 563201, true, true, 69, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    session.quic = c.quic;
    FecBook fec;
    fec.set_link_figures(0.05, 0);
    ScreenPictureSender sender(session, fec);
    const Bytes bytes(c.len, 0x42);
    ScreenPicture p = picture_of(bytes);
    p.fec_on = c.fec_on;
    sender.send(p);
    const Counts got = count(session.sent);
    EXPECT_EQ(got.fragments, c.fragments);
    EXPECT_EQ(got.parity > 0, c.parity);
    if (c.fragments == 37) {
      EXPECT_LE(got.largest, 1150u);  // fits one datagram
    }
    EXPECT_EQ(sender.pictures_sent(), 1u);
  }
}

TEST(ScreenPictureSendTest, CropHeaderGoesInFrontWithLimitedValues) {
  FakeSession session;
  FecBook fec;
  ScreenPictureSender sender(session, fec);
  const Bytes bytes = from_hex("00000001 65 88");
  ScreenPicture p = picture_of(bytes, /*key=*/true);
  p.width = 640;
  p.height = 360;
  p.captured_width = 70000;  // larger than a u16
  p.captured_height = 1080;
  p.crop = CropRect{16, 32, 640, 360};
  sender.send(p);
  ASSERT_EQ(session.sent.size(), 1u);
  // Numbers are little-endian: 640 is 0x0280 and appears as 8002. The fragment header gives the
  // encoded size, while the crop header repeats it and adds the full captured size, where 70,000
  // is limited to ffff.
  EXPECT_EQ(session.sent[0],
            from_hex("4d 01 02 01 00000000 00000000 2211000000000000"  // kind 2, key, seq 0
                     "03000000 0000 0100 01 00 8002 6801 0000"          // frame 3, 1 of 1, 640x360, gen 0
                     "48564301 1000 2000 8002 6801 ffff 3804"           // "HVC" 1, crop, full size
                     "00000001 65 88"));
  // The recording sees the picture as encoded, without the crop header.
  EXPECT_EQ(session.recorded, bytes);
  EXPECT_TRUE(session.recorded_key);
  EXPECT_EQ(session.recorded_size, (std::pair<uint16_t, uint16_t>{640, 360}));
}

TEST(ScreenPictureSendTest, SideDataIsInsertedBeforeTheSlice) {
  FakeSession session;
  FecBook fec;
  ScreenPictureSender sender(session, fec);
  session.damage = from_hex("01 00 4000 0100 0100 80");
  session.click = PendingClick{0x0102030405060708, 9, 1000};
  session.clock_us = 1500;
  const Bytes bytes = from_hex("00000001 67 11 00000001 41 88");
  ScreenPicture p = picture_of(bytes);
  p.refine_on = true;
  p.encode_start_us = 1000;
  sender.send(p);
  ASSERT_EQ(session.sent.size(), 1u);
  const auto view = records::video_fragment_parse(session.sent[0]);
  ASSERT_TRUE(view);
  // The size bytes count what follows before escaping: 0x19 is the 16-byte id plus 9 bytes of
  // damage, 0x21 the id plus 17 bytes of click data. The delay at its end is 1500 - 1000 = 500 us,
  // written f4010000. Its two zero bytes before the closing 80 need no escape, since only a byte
  // of 3 or less after two zeros does.
  const Bytes want = from_hex(
      "00000001 67 11"
      "00000001 06 05 19 68616c7665726e2d64616d6167652d31 01 00 4000 0100 0100 80 80"
      // The sender id's zero bytes take an emulation prevention byte.
      "00000001 06 05 21 68616c7665726e2d636c6b3270696331 01 09 0000 03 00 0807060504030201 f4010000 80"
      "00000001 41 88");
  EXPECT_EQ(Bytes(view->payload.begin(), view->payload.end()), want);
  EXPECT_FALSE(session.click);
}

TEST(ScreenPictureSendTest, ClickNotedAfterEncodeStartRidesOnTheNextPicture) {
  FakeSession session;
  FecBook fec;
  ScreenPictureSender sender(session, fec);
  const Bytes bytes = from_hex("00000001 41 88");
  session.click = PendingClick{1, 2, 5000};
  session.clock_us = 6000;

  ScreenPicture early = picture_of(bytes);
  early.encode_start_us = 4999;
  sender.send(early);
  // The encode started 1 us before the click, so this picture does not carry it and the click
  // stays in the slot. The next one starts at exactly 5000, which is late enough.
  ASSERT_TRUE(session.click);
  EXPECT_EQ(records::video_fragment_parse(session.sent.back())->payload.size(), bytes.size());

  ScreenPicture next = picture_of(bytes);
  next.encode_start_us = 5000;
  sender.send(next);
  EXPECT_FALSE(session.click);
  EXPECT_GT(records::video_fragment_parse(session.sent.back())->payload.size(), bytes.size());
}

TEST(ClickPayloadTest, HostDelayIsClamped) {
  struct Case {
    uint64_t taken_us;
    uint64_t now_us;
    const char* delay_hex;
  };
  // The delay is now minus the time of the click: 350 - 100 = 250, or 0xfa. A click later than now
  // gives 0 instead of wrapping round, and a delay beyond 32 bits is held at ffffffff.
  for (const Case& c : {Case{100, 350, "fa000000"}, Case{500, 100, "00000000"},
                        Case{0, 0x1'0000'0005ull, "ffffffff"}}) {
    EXPECT_EQ(clk2pic_payload_build(PendingClick{7, 0x01020304, c.taken_us}, c.now_us),
              from_hex(std::string("01 04030201 0700000000000000 ") + c.delay_hex));
  }
}

TEST(ScreenPictureSendTest, GenerationAdvancesOnSizeChangesAfterTheFirstPicture) {
  FakeSession session;
  FecBook fec;
  ScreenPictureSender sender(session, fec);
  const Bytes bytes = from_hex("00000001 41 88");
  struct Step {
    uint32_t w, h;
    uint16_t generation;
    int releases;
  };
  // The first size only becomes the reference. Each later change of size raises the generation and
  // releases input once; going back to 1920x1080 is a change too and gives 2, not 0.
  const Step steps[] = {{1920, 1080, 0, 0}, {1920, 1080, 0, 0}, {1280, 720, 1, 1}, {1280, 720, 1, 1},
                        {1920, 1080, 2, 2}};
  uint32_t seq = 0;
  for (const Step& s : steps) {
    ScreenPicture p = picture_of(bytes);
    p.captured_width = s.w;
    p.captured_height = s.h;
    sender.send(p);
    const auto view = records::video_fragment_parse(session.sent.back());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->video.generation, s.generation);
    EXPECT_EQ(view->media.seq, seq++);
    EXPECT_EQ(session.input_releases, s.releases);
  }

  ShareGeneration wrap{0xFFFF, 10, 10};
  // After 0xFFFF comes 1: the wrap skips 0, the generation that the first picture size has.
  EXPECT_TRUE(share_generation_note(wrap, 20, 10));
  EXPECT_EQ(wrap.generation, 1);
}

TEST(ScreenPictureSendTest, KeyFlagOnEveryFragmentAndParityMessage) {
  FakeSession session;
  FecBook fec;
  fec.set_link_figures(0.1, 0);
  ScreenPictureSender sender(session, fec);
  const Bytes bytes(20000, 0x42);
  ScreenPicture p = picture_of(bytes, /*key=*/true);
  p.fec_on = true;
  sender.send(p);
  sender.send(p);
  const Counts got = count(session.sent, /*one_picture=*/false);
  EXPECT_EQ(got.fragments, 2 * 19u);
  EXPECT_EQ(got.parity, 2 * fec_parity_count(19, 0.1, 1.0));
  uint32_t parity_seq = 0;
  for (const Bytes& m : session.sent) {
    const auto head = records::media_header_parse(m);
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->keyframe());
    if (head->kind == records::MediaKind::kParity) {
      // Parity messages have their own sequence, which starts at 0 although fragments were sent
      // before them and runs on into the second picture.
      EXPECT_EQ(head->seq, parity_seq++);
      EXPECT_TRUE(records::parity_message_read(records::media_body(m)));
    }
  }
}

}  // namespace
}  // namespace hv::session
