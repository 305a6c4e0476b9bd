// Two sessions, a host and a member, through the relay double over loopback
// TLS: the test plays the relay's room logic, answering what each sends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

#include "desktop/session/media_receive.h"
#include "desktop/session/tests/two_sessions_fixture.h"
#include "desktop/session/voice.h"
#include "testing/notifier.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The join opens the DAW receive link beside the session's own link; the
// stop leaves both.
TEST_F(TwoSessionsTest, TheDawReceiveLinkComesAndGoesWithTheSession) {
  relay_.set_welcome(R"({"t":"welcome","peer":$ME,"role":"owner","host":101,"sid":"S1"})");
  Member m;
  // Starts the session directly because the fixture's join() sets daw_receive to false, which
  // would leave out the link under test.
  auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-0"}, tickets_, nullptr, nullptr,
                         m.states.callback());
  ASSERT_TRUE(r) << r.error();
  m.session = *r;
  // Finds a connection by its `cid` query value, since the two links may connect in either order
  // and their indexes cannot be assumed. Connections that have not finished their upgrade are
  // skipped.
  auto conn_of = [&](const std::string& cid) -> std::optional<size_t> {
    for (size_t i = 0; i < relay_.connection_count(); ++i) {
      const auto c = relay_.connection(i);
      auto it = c.query.find("cid");
      if (c.upgraded && it != c.query.end() && it->second == cid) return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(relay_.wait_until([&] { return conn_of("cid-0-m") && conn_of("cid-0"); }));
  // Dereferencing is valid only because the wait above has seen both connections.
  const size_t daw = *conn_of("cid-0-m");
  EXPECT_EQ(relay_.connection(daw).query.at("mode"), "recv");
  EXPECT_FALSE(relay_.connection(*conn_of("cid-0")).query.contains("mode"));
  ASSERT_NE(session_daw_link(*m.session), nullptr);

  session_stop(*m.session);
  // The session drops the link as part of session_stop, while the "leave" on that connection may
  // arrive later and is waited for.
  EXPECT_EQ(session_daw_link(*m.session), nullptr);
  EXPECT_EQ(expect_sent(daw, "leave")["t"], "leave");
  EXPECT_TRUE(session_wait_finished(*m.session, 10s));
}

TEST_F(TwoSessionsTest, JoinHandsHostingControlAndLeave) {
  Member host, member;
  // The join order fixes the numbering used throughout: connection 0 is peer 101 and connection 1
  // is peer 102.
  join(host, R"({"t":"welcome","peer":$ME,"role":"owner","host":101})", 0);
  join(member, R"({"t":"welcome","peer":$ME,"role":"musician","host":101})", 1);
  EXPECT_EQ(host.states.last().me, 101u);
  EXPECT_EQ(member.states.last().me, 102u);

  // Nothing is forwarded between the sessions by itself. For each step the test checks what one
  // side sent, then sends both sides the message the relay would answer with, and waits for the
  // state to follow.
  to_both(peers(false));
  to_both({{"t", "host"}, {"peer", 101}, {"name", "Hana"}});
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.peers.size() == 2 && s.i_am_host; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.peers.size() == 2 && s.host_name == "Hana"; }));

  session_raise_hand(*member.session, true);
  EXPECT_EQ(expect_sent(1, "hand")["up"], true);
  to_both(peers(true));
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.hands.size() == 1 && s.hands[0].peer == 102; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.my_hand; }));
  session_dismiss_hand(*host.session, 102);
  // The call takes peer 102, but the message names the member by uid, here 2. The host_give
  // message below uses the peer number instead.
  EXPECT_EQ(expect_sent(0, "hand_lower")["uid"], 2);
  to_both(peers(false));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return !s.my_hand; }));

  session_give_host(*host.session, 102);
  EXPECT_EQ(expect_sent(0, "host_give")["peer"], 102);
  to_both({{"t", "host"}, {"peer", 102}, {"name", "Milo"}});
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.i_am_host; }));
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return !s.i_am_host && s.host == 102; }));

  // The roles are now reversed: Hana on connection 0 asks, and Milo on connection 1 grants as the
  // new host.
  session_request_control(*host.session);
  expect_sent(0, "control_request");
  // The request shows as pending before any answer arrives, and is cleared once control is given.
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_requested; }));
  relay_.send_text(1, R"({"t":"control_request","peer":101,"name":"Hana"})");
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.control_requests.size() == 1; }));
  session_allow_control(*member.session, 101);
  EXPECT_EQ(expect_sent(1, "control_grant")["peer"], 101);
  to_both({{"t", "control"}, {"peer", 101}, {"name", "Hana"}});
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.i_have_control && !s.control_requested; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.control_holder == 101; }));

  for (Member* m : {&host, &member}) {
    session_stop(*m->session);
    ASSERT_TRUE(m->states.wait([](const UiState& s) { return s.status == "stopped"; }));
    EXPECT_EQ(m->states.last().stop_reason, "You left the session");
    EXPECT_TRUE(session_wait_finished(*m->session, 10s));
  }
  // expect_sent searches everything the connection has sent, so it still finds the message after
  // the session has finished.
  expect_sent(0, "leave");
  expect_sent(1, "leave");
}


// Records what the host replays; the local Escape key reads as the test sets it.
class RecordingInjector final : public video::InputInjector {
 public:
  void input_inject(const records::InputEvent& e) override {
    {
      // Input arrives while the test thread may be waiting in take(), so the list is guarded, and
      // the lock is released before the notify.
      std::lock_guard lock(mu_);
      events_.push_back(e);
    }
    cv_.notify_all();
  }
  bool escape_held() override { return escape; }
  // Waits until `n` events arrived since the last take, then takes them all.
  std::vector<records::InputEvent> take(size_t n) {
    std::unique_lock lock(mu_);
    // After 10 seconds the wait gives up and whatever arrived is returned, so missing input shows
    // as a failed comparison and not as a hang.
    cv_.wait_for(lock, 10s, [&] { return events_.size() >= n; });
    return std::exchange(events_, {});
  }

  // Atomic because the test changes it while the host's session reads it.
  std::atomic<bool> escape = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<records::InputEvent> events_;
};

class RemoteControlTwoSessionsTest : public RemoteControlTwoSessionsBase {
 protected:
  // Presses a key and a mouse button as the controller.
  void press(Member& viewer) {
    send(viewer, {records::InputKey{225, true}, records::InputButton{2, true, 10, 20}});
    // Taking both presses empties the list, so expect_let_go() sees only the releases that follow.
    EXPECT_EQ(injector_->take(2).size(), 2u);
  }
  // The host let go of what press() held.
  void expect_let_go() {
    // The key is released first, then the button. The button's release carries 32767, 32767 and
    // not the 10, 20 it was pressed at.
    EXPECT_EQ(injector_->take(2), (std::vector<records::InputEvent>{records::InputKey{225, false},
                                                                    records::InputButton{2, false, 32767, 32767}}));
  }

  // Shared between the fixture and the host's room, so the test can read it while the session
  // replays into it.
  std::shared_ptr<RecordingInjector> injector_ = std::make_shared<RecordingInjector>();
};

TEST_F(RemoteControlTwoSessionsTest, InputReachesTheHostAndHeldInputIsLetGoWhenControlEnds) {
  using records::InputButton;
  using records::InputKey;
  using records::InputMove;
  Member host, viewer;
  // An ASSERT inside a helper returns only from that helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(join_and_share(host, viewer, injector_));

  // A denied request binds nobody, and the viewer sends nothing without control.
  session_request_control(*viewer.session);
  wait_sent(1, "control_request", 1);
  relay_.send_text(0, R"({"t":"control_request","peer":102,"name":"Milo"})");
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_requests.size() == 1; }));
  session_deny_control(*host.session, 102);
  wait_sent(0, "control_deny", 1);
  relay_.send_text(1, R"({"t":"control_denied"})");
  ASSERT_TRUE(viewer.states.wait([](const UiState& s) { return !s.control_requested; }));
  // Sent without control. If it went out, it would show as a fourth message in the count below and
  // as an extra key event.
  session_send_input(*viewer.session, std::vector<records::InputEvent>{InputKey{4, true}});

  // Every kind of event arrives in order.
  grant(host, viewer);
  send(viewer, {InputMove{100, 200}});
  send(viewer,
       {InputButton{0, true, 100, 200}, InputKey{4, true}, records::InputText{"hé"}, records::InputWheel{0, -120},
        InputKey{4, false}, InputButton{0, false, 100, 200}});
  // Two moves in a row in one list arrive as the last one only. The three lists hold nine events,
  // of which eight reach the injector.
  send(viewer, {InputMove{1, 1}, InputMove{300, 400}});
  EXPECT_EQ(injector_->take(8),
            (std::vector<records::InputEvent>{InputMove{100, 200}, InputButton{0, true, 100, 200}, InputKey{4, true},
                                              records::InputText{"hé"}, records::InputWheel{0, -120},
                                              InputKey{4, false}, InputButton{0, false, 100, 200},
                                              InputMove{300, 400}}));
  EXPECT_EQ(num_input_sent(), 3u);  // nothing from the denied request

  // The host revokes.
  press(viewer);
  session_revoke_control(*host.session, "stopped");
  // The host lets go on its own, before the test has sent the relay's word that control has ended.
  expect_let_go();
  wait_sent(0, "control_revoke", 1);
  end_control(host, viewer, "stopped");

  // The host holds Escape for a second.
  grant(host, viewer);
  press(viewer);
  injector_->escape = true;
  // The host sends this revoke itself, with no call from the test. The count is 2 because
  // wait_sent counts over the whole connection, including the revoke above.
  wait_sent(0, "control_revoke", 2);
  // Cleared before the next grant, which would otherwise start with Escape still held.
  injector_->escape = false;
  expect_let_go();
  end_control(host, viewer, "esc");

  // The share ends.
  grant(host, viewer);
  press(viewer);
  session_stop_share(*host.session);
  expect_let_go();
  end_control(host, viewer, "screen_off");

  // The viewer leaves.
  share(host, viewer);
  grant(host, viewer);
  press(viewer);
  session_stop(*viewer.session);
  wait_sent(1, "leave", 1);
  // Only the host is told, since the viewer has already stopped. The host learns of the departure
  // from this message and then releases the held input.
  relay_.send_text(0, R"({"t":"control","peer":0,"reason":"left"})");
  expect_let_go();
  session_stop(*host.session);
  EXPECT_TRUE(session_wait_finished(*host.session, 10s));
  EXPECT_TRUE(session_wait_finished(*viewer.session, 10s));
}

// Keeps what the viewer's interface would show.
class RecordingFrameSink final : public FrameSink {
 public:
  void picture(ReceivedPicture picture) override {
    {
      std::lock_guard lock(mu_);
      pictures_.push_back(std::move(picture.picture));
    }
    cv_.notify_all();
  }
  void camera(uint32_t, records::CompletedPicture) override {}
  void tiles(ByteSpan) override {}
  void stream_ended(PictureStream) override {}

  bool wait(const std::function<bool(const std::vector<records::CompletedPicture>&)>& pred,
            std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    // The predicate runs with mu_ held, so it must use the list it is given; calling pictures()
    // from inside it would deadlock.
    return cv_.wait_for(lock, timeout, [&] { return pred(pictures_); });
  }
  std::vector<records::CompletedPicture> pictures() {
    std::lock_guard lock(mu_);
    return pictures_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<records::CompletedPicture> pictures_;
};

// Keeps the host's pictures as encoded.
class RecordingTap final : public RecorderTap {
 public:
  void screen_picture(ByteSpan picture, bool, uint16_t, uint16_t) override {
    std::lock_guard lock(mu_);
    // Copies the bytes, because a span does not own them and the test compares them later.
    pictures_.emplace_back(picture.begin(), picture.end());
  }
  std::vector<Bytes> pictures() {
    std::lock_guard lock(mu_);
    return pictures_;
  }

 private:
  std::mutex mu_;
  std::vector<Bytes> pictures_;
};

TEST_F(TwoSessionsTest, SharedPicturesReachTheViewerInOrderAndAKeyPictureFollowsARequest) {
  Member host, viewer;
  join(host, R"({"t":"welcome","peer":$ME,"role":"owner","host":101})", 0);
  join(viewer, R"({"t":"welcome","peer":$ME,"role":"musician","host":101})", 1);
  to_both(peers(false));
  to_both({{"t", "host"}, {"peer", 101}, {"name", "Hana"}});
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.i_am_host; }));
  ASSERT_TRUE(viewer.states.wait([](const UiState& s) { return s.host == 101; }));
  auto sink = std::make_shared<RecordingFrameSink>();
  session_set_frame_sink(*viewer.session, sink);
  auto tap = std::make_unique<RecordingTap>();
  // The session takes ownership of the tap, so this raw pointer is usable only while the session
  // keeps it.
  RecordingTap* encoded = tap.get();
  // The sink and the tap are both in place before the share starts, so both lists begin with the
  // share's first picture and can be compared by index.
  session_set_recorder_tap(*host.session, std::move(tap));

  // The host encodes with its own software encoder (no factory given).
  session_start_share(*host.session, "Screen 1", 160, 96, std::nullopt);
  relay_.send_text(1, expect_sent(0, "screen").dump());
  // Lives outside the lambda, so the picture keeps changing across both calls.
  int frames = 0;
  // A frame every 30 ms at most (the capture's clock), until the viewer shows what is wanted.
  auto push_until = [&](const std::function<bool(const std::vector<records::CompletedPicture>&)>& pred) {
    const auto bound = std::chrono::steady_clock::now() + testing::kWaitBound;
    while (std::chrono::steady_clock::now() < bound) {
      // A grey screen with a line of text that moves down a row per frame.
      Bytes pixels(160 * 96 * 4, 90);
      // Fills 160 * 4 * 4 = 2,560 bytes, which is four rows of 160 pixels. The start row stays
      // below 90, so the last row touched is 92 of the 96.
      std::fill_n(pixels.begin() + (frames++ % 90) * 160 * 4, 160 * 4 * 4, uint8_t{230});
      session_push_screen_frame(*host.session, std::move(pixels), 160, 96, 160 * 4);
      // The wait also paces the loop: while the predicate fails, the next frame is pushed about 30
      // ms later.
      if (sink->wait(pred, 30ms)) return true;
    }
    return false;
  };
  ASSERT_TRUE(push_until([](const auto& p) { return p.size() >= 4; }));

  const std::vector<records::CompletedPicture> shown = sink->pictures();
  // Read after the viewer's list. The host may encode more pictures in between, so this list can
  // be longer, and the check below asks only that it is not shorter.
  const std::vector<Bytes> sent = encoded->pictures();
  ASSERT_GE(sent.size(), shown.size());
  EXPECT_TRUE(shown[0].keyframe);
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    // Ids that match the index show that no picture was lost, repeated or reordered.
    EXPECT_EQ(shown[i].frame_id, i);
    EXPECT_EQ(shown[i].data, sent[i]);
    EXPECT_EQ(shown[i].width, 160);
  }
  // The stream has moved on to pictures that depend on earlier ones, so a key picture after this
  // point stands out.
  EXPECT_FALSE(shown.back().keyframe);

  // The viewer asks for a key picture; the relay carries the request to the host.
  const size_t before = shown.size();
  session_request_keyframe(*viewer.session);
  relay_.send_text(0, expect_sent(1, "kf_request").dump());
  ASSERT_TRUE(push_until([&](const auto& p) {
    // Looks only past the pictures already shown, because the first of them is a key picture and
    // would satisfy the check at once. The list only grows, so the offset stays in range.
    return std::any_of(p.begin() + static_cast<std::ptrdiff_t>(before), p.end(), [](const auto& q) { return q.keyframe; });
  }));

  session_stop(*host.session);
  session_stop(*viewer.session);
  EXPECT_TRUE(session_wait_finished(*host.session, 10s));
  EXPECT_TRUE(session_wait_finished(*viewer.session, 10s));
}

}  // namespace
}  // namespace hv::session
