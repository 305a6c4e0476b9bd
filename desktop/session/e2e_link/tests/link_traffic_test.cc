// Traffic through joined links: the inbound filter, the flush, sealed voice,
// DAW frames, application data, the recording flag and session end.
#include <gtest/gtest.h>

#include "base/e2e_labels.h"
#include "base/sound_frame.h"
#include "desktop/session/e2e_link/tests/link_fixture.h"

namespace hv::e2e::testing_link {
namespace {

using State = E2eLinkState;

// Sends hand-built messages, frames and room outputs through single links and joined pairs and
// checks what comes out. Incoming messages go through control_in(), which returns frames to
// deliver and replies to send, while outgoing traffic goes through seal_frame(),
// forward_app_message() or e2e_link_flush(). The link's state decides the result: nothing passes
// before the welcome or after close(), a plain link passes valid traffic unchanged, and a link
// with a room seals what it sends and drops unsealed voice and application data. The checks index
// the 20-byte header directly: kind in byte 2, flags in byte 3, source peer from byte 4.
Bytes message(uint8_t kind, uint8_t flags, size_t len = 30) {
  // len includes the 20 header bytes and must not be smaller, or the unsigned subtraction wraps.
  // The default of 30 leaves a body of 10 bytes.
  Bytes m = media_message_build(kind, flags, Bytes(len - 20, 0x11));
  set_source_peer(m, 1);
  return m;
}

TEST_F(LinkNet, MalformedAndPlainMessages) {
  LinkPeer& plain = add(5, 5);
  // Without credentials the welcome settles this link as plain. The second link never joins, so
  // for it the question stays open.
  plain.hooks->creds.reset();
  plain.link->join({{"t", "welcome"}}, {});
  ASSERT_TRUE(plain.link->is_plain());
  LinkPeer& undecided = add(6, 6);
  Bytes short_one = message(1, 0);
  // Each of the three messages is wrong in one respect only: 19 bytes is one short of a header,
  // then byte 0 differs, then byte 1 carries another version.
  short_one.resize(19);
  Bytes bad_magic = message(1, 0);
  bad_magic[0] = 0x4E;
  Bytes version_2 = message(1, 0);
  version_2[1] = 2;
  for (LinkPeer* p : {&plain, &undecided}) {
    for (const Bytes& m : {short_one, bad_magic, version_2}) {
      const session::E2eInbound in = p->link->control_in(m);
      EXPECT_TRUE(in.frames.empty() && in.replies.empty());
    }
  }
  // A plain link passes every valid kind unchanged, sealed ones included.
  for (const Bytes& m : {message(1, 0), message(11, 0), message(10, 2), message(2, 0), message(1, 2)}) {
    const session::E2eInbound in = plain.link->control_in(m);
    EXPECT_EQ(in.frames, std::vector<Bytes>{m});
    EXPECT_TRUE(in.replies.empty());
    EXPECT_TRUE(undecided.link->control_in(m).frames.empty()) << "nothing passes before the welcome";
  }
  // Plain voice and application data go out as they are; DAW frames too.
  const Bytes voice = voice_message(3, "v");
  EXPECT_EQ(plain.link->seal_frame(voice), voice);
  // No frame comes back at all, so voice does not leave unsealed while it is still open whether
  // the session is encrypted.
  EXPECT_FALSE(undecided.link->seal_frame(voice));
  // Application data begins with a four-byte word, zero here, and the text follows it.
  const Bytes app = {0, 0, 0, 0, 'h', 'i'};
  const auto sent = plain.link->forward_app_message(app);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)[2], 10);
  EXPECT_EQ((*sent)[3], 0);
  EXPECT_FALSE(undecided.link->forward_app_message(app));
  const Bytes daw(50, 0x48);
  EXPECT_EQ(plain.link->open_frame(daw, 0), std::vector<Bytes>{daw});
  EXPECT_TRUE(undecided.link->open_frame(daw, 0).empty());
  // A frame refused before the welcome is not counted as a dropped DAW frame.
  EXPECT_EQ(undecided.link->ui_state().daw_dropped, 0u);
}

TEST_F(FilterNet, UnsealedAndUnknownKindsAreDropped) {
  // Kinds 1 and 2 with these same flags pass a plain link unchanged; with a room they are dropped,
  // and no reply is sent either.
  for (const Bytes& m : {message(1, 0), message(2, 0), message(4, 0), message(5, 0), message(10, 0), message(9, 0)}) {
    const session::E2eInbound in = b_->link->control_in(m);
    EXPECT_TRUE(in.frames.empty() && in.replies.empty()) << int(m[2]);
  }
}

TEST_F(FilterNet, VoiceCrossesSealed) {
  auto sealed = relayed_voice(*a_, 41, "voice frame");
  ASSERT_TRUE(sealed);
  EXPECT_EQ((*sealed)[2], 1);
  EXPECT_EQ((*sealed)[3], 2) << "flag bit 1 set";
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), std::begin("voice"), std::end("voice") - 1), sealed->end());
  deliver(*b_, *sealed);
  ASSERT_EQ(b_->delivered.size(), 1u);
  Bytes expected = voice_message(41, "voice frame");
  // The delivered frame keeps the source peer it arrived with, so the rebuilt plain message needs
  // a's peer before the two can be compared.
  set_source_peer(expected, a_->peer);
  EXPECT_EQ(b_->delivered[0], expected) << "header as received, flag bit 1 cleared";
  // Tampered associated data, a replay, and a sender the relay doesn't list.
  Bytes tampered = *relayed_voice(*a_, 42, "x");
  // Byte 8 lies in the header, which travels readable but is bound to the seal as associated data,
  // so one flipped bit makes the opening fail.
  tampered[8] ^= 1;
  deliver(*b_, tampered);
  // The same bytes were delivered once already, so a second arrival must add nothing.
  deliver(*b_, *sealed);
  Bytes stranger = *relayed_voice(*a_, 43, "y");
  // The source peer is left out of the associated data, so this change does not break the seal.
  // The frame has to be dropped because peer 77 is not present.
  set_source_peer(stranger, 77);
  deliver(*b_, stranger);
  EXPECT_EQ(b_->delivered.size(), 1u);
}

TEST_F(FilterNet, VoiceFromAMemberNoLongerPresentIsDropped) {
  auto sealed = relayed_voice(*a_, 1, "late");
  ASSERT_TRUE(sealed);
  // Lists b alone. The frame was sealed while a was still present, so presence is judged on
  // arrival and not at sealing.
  b_->link->set_present({{b_->peer, 2}});
  deliver(*b_, *sealed);
  EXPECT_TRUE(b_->delivered.empty());
}

TEST_F(FilterNet, AppDataAndRecordingFlagArrive) {
  const Bytes payload = {0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  auto out = a_->link->forward_app_message(payload);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[2], 10);
  EXPECT_EQ((*out)[3], 2);
  send(*a_, {*out});
  send(*a_, a_->link->send_app_message(true));
  pump();
  // Two messages were sent but one is delivered: the link consumes the recording flag itself and
  // shows it through ui_state().
  ASSERT_EQ(b_->delivered.size(), 1u);
  const Bytes& got = b_->delivered[0];
  EXPECT_EQ(got[2], 10);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], a_->peer) << "the sender's source peer";
  EXPECT_EQ(Bytes(got.begin() + 20, got.end()), payload);
  // Recording is listed by user id, unlike byte 4 of the delivered message, which holds a peer
  // number.
  EXPECT_EQ(b_->link->ui_state().recording, std::vector<uint64_t>{1});
  EXPECT_FALSE(a_->link->forward_app_message(Bytes{1, 2, 3})) << "too short to carry its word";
}

// Builds a frame with the right first two bytes and filler for the rest. At 60 bytes it passes the
// check of its form, but no key opens it.
Bytes sealed_sound_frame(size_t len) {
  Bytes f(len, 0x22);
  f[0] = 0x48;
  f[1] = 2;
  return f;
}

TEST_F(FilterNet, DawFramesNeedASealedSoundFrameAndASender) {
  auto& link = *b_->link;
  // Right in its first two bytes but too short, whereas the 60-byte frames below fail on one of
  // those bytes.
  Bytes forty = sealed_sound_frame(40);
  Bytes version_1 = sealed_sound_frame(60);
  version_1[1] = 1;
  Bytes other_magic = sealed_sound_frame(60);
  other_magic[0] = 0x47;
  for (const Bytes& f : {forty, version_1, other_magic}) EXPECT_TRUE(link.open_frame(f, 1).empty());
  EXPECT_EQ(link.ui_state().daw_dropped, 3u);
  // Without any sender known the frame is not opened.
  LinkPeer& c = add(3, 3);
  connect(c);
  // Each link keeps its own count: c's goes to 1 here while b's stays at 3 until the next frame
  // raises it to 4.
  EXPECT_TRUE(c.link->open_frame(sealed_sound_frame(60), 0).empty());
  EXPECT_EQ(c.link->ui_state().daw_dropped, 1u);
  // Junk under a known sender is refused by the room and counted.
  EXPECT_TRUE(link.open_frame(sealed_sound_frame(60), 1).empty());
  EXPECT_EQ(link.ui_state().daw_dropped, 4u);
  EXPECT_EQ(link.ui_state().daw_ok, 0u);
}

// A removal's warning lasts until the member is back in the room; other
// warnings stay.
TEST_F(FilterNet, EnteringAnEpochEndsOnlyTheRemovalWarning) {
  const struct { RoomAlert alert; const char* after; } kCases[] = {
      {RoomAlert::kRemoved, ""},
      {RoomAlert::kInvalidKey, "Somebody tried to join or change the room with an invalid key; it was refused."},
  };
  for (const auto& c : kCases) {
    // The first flush sets the warning and the second brings the epoch change. Neither output
    // delivers anything, so no delivery list is passed.
    e2e_link_flush(*b_->link, {AlertOutput{.code = c.alert}}, nullptr, 0);
    e2e_link_flush(*b_->link, {EpochChanged{.epoch = 7}}, nullptr, 0);
    EXPECT_EQ(b_->link->ui_state().warning, c.after);
  }
}

TEST_F(FilterNet, FlushCarriesOutTheRoomsOutputs) {
  std::vector<Bytes> deliver;
  RoomOutputs outs = {SendControl{{1, 2, 3}}, AlertOutput{.code = RoomAlert::kRemoved},
                      DeliverApp{.bytes = {0, 0, 0, 0, 9}, .sender = 1}, ReportRemoved{.user_id = 4, .epoch = 9}};
  // The four outputs go four ways: the control bytes are returned wrapped in a kind 11 message,
  // the alert becomes the warning, the application data lands in the list as kind 10, and the
  // removal is queued. The delivered message carries 17, the peer passed here, and not the
  // sender's user id 1.
  const std::vector<Bytes> send = e2e_link_flush(*b_->link, outs, &deliver, 17);
  ASSERT_EQ(send.size(), 1u);
  EXPECT_EQ(send[0][2], 11);
  EXPECT_EQ(Bytes(send[0].begin() + 20, send[0].end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(b_->link->ui_state().warning, "You were removed from the encrypted room.");
  ASSERT_EQ(deliver.size(), 1u);
  EXPECT_EQ(deliver[0][2], 10);
  EXPECT_EQ(deliver[0][4], 17);
  // The removal waits in the channels because it is a refresh pass, and not the flush, that
  // reports it to the service.
  MutexLock lock(b_->link->channels->mu);
  ASSERT_EQ(b_->link->channels->removals.size(), 1u);
  EXPECT_EQ(b_->link->channels->removals[0], (ReportRemoved{4, 9}));
}

TEST_F(FilterNet, CloseLetsNothingThrough) {
  // Sealed while both links are open, so the close is the only reason left for b to drop it.
  auto sealed = relayed_voice(*a_, 1, "before");
  ASSERT_TRUE(sealed);
  b_->link->close();
  deliver(*b_, *sealed);
  EXPECT_TRUE(b_->delivered.empty());
  EXPECT_FALSE(b_->link->seal_frame(voice_message(2, "after")));
  EXPECT_FALSE(b_->link->forward_app_message(Bytes{0, 0, 0, 0, 1}));
  EXPECT_TRUE(b_->link->poll().empty());
  // A closed link must not count as plain, since a plain link passes traffic unsealed.
  EXPECT_FALSE(b_->link->is_plain());
  // Closing is final: a new welcome yields no messages and builds no room.
  EXPECT_TRUE(b_->link->join(welcome(), members()).empty());
  EXPECT_EQ(b_->link->ui_state().code, "") << "the room and its secrets are gone";
}

TEST_F(FilterNet, BroadcastIsLiveOnlyByAVerifiedStatement) {
  EXPECT_FALSE(a_->link->broadcast_live()) << "no statement yet";
  std::string body = hv::testing::TestSigner::statement_json({.sid = "S1", .ts = 3000, .members = {1, 2}});
  // Inserts before the last character, the closing brace, so the body stays one JSON object with
  // an extra member.
  body.insert(body.size() - 1, R"(,"broadcast":{"bid":"b1","owner_uid":1,"started_at":5})");
  {
    MutexLock lock(a_->link->channels->mu);
    a_->link->channels->refresh.emplace_back(1, body + ".AAAA");  // not signed: ignored
  }
  send(*a_, a_->link->poll());
  EXPECT_FALSE(a_->link->broadcast_live());
  {
    MutexLock lock(a_->link->channels->mu);
    // The body is the same as before, so the signature alone makes the difference.
    a_->link->channels->refresh.emplace_back(1, signer_.sign(e2e_labels::kStatementSigningLabel, body));
  }
  send(*a_, a_->link->poll());
  EXPECT_TRUE(a_->link->broadcast_live());
  a_->link->close();
  EXPECT_FALSE(a_->link->broadcast_live());
}

TEST(MediaEnvelope, HeaderBytesOfAMessageFromPeer17) {
  Bytes m = voice_message(5, "abc");
  m[3] = 2;
  set_source_peer(m, 17);
  const Bytes ad = media_header_bytes(m);
  ASSERT_EQ(ad.size(), 20u);
  Bytes expected(m.begin(), m.begin() + 20);
  // Peer 17 fits in byte 4, which is zeroed because the source peer is set after sealing and both
  // ends must compute the same bytes. The rest of the header, the flags in byte 3 included, stays
  // covered.
  expected[4] = 0;
  EXPECT_EQ(ad, expected);
}

}  // namespace
}  // namespace hv::e2e::testing_link
