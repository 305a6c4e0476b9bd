// The session bodies between two real sessions in one room of the relay
// double: App holds one of them (the host's unless a test says otherwise).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/bridge/src/control_bodies.h"
#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/recording_bodies.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/tests/host_room.h"
#include "desktop/recording/recorder.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/video/screen_capture.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"
#include "testing/temp_dir.h"
#include "testing/video/scripted_capture.h"

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using nlohmann::json;

// Tests run against two real sessions. The host is started first and the guest second, so index 0
// and 1 mean the same in sessions_ and in the relay's connections. Each state of the session App
// holds is stored in last_ and wakes states_, which is how a test learns that a message has
// arrived.
class RoomBodies : public ::testing::Test {
 protected:
  // App keeps a pointer to clock_, which is declared before f_ and so outlives it. The sleep
  // function also uses mu_ and on_sleep_, which are declared after f_, so no body may wait before
  // the fixture is fully built or once its members are being destroyed.
  RoomBodies()
      : f_([this](shell::AppParts& parts) {
          parts.ports.clock = &clock_;
          // The body's waits move the fake clock; a test may act at each one.
          parts.ports.sleep = [this](std::chrono::steady_clock::duration d) {
            // The clock moves first, so both the hook and the body that continues after it see the
            // time at the end of the wait.
            clock_.advance(std::chrono::duration_cast<Clock::Duration>(d));
            std::function<void()> hook;
            {
              // The hook is copied under the lock and called outside it. Hooks call me() and
              // wait_state(), which take mu_ themselves and would deadlock if it were still held.
              std::lock_guard lock(mu_);
              hook = on_sleep_;
            }
            if (hook) hook();
          };
        }) {
    // The tests answer a recording's announcement themselves; the double's
    // own confirmation, coming after a refusal, would overturn it.
    relay_.set_room_confirms_rec(false);
  }
  // The session callbacks use f_, mu_ and states_, so both sessions must have finished before the
  // members go. Both are stopped before either is waited for, so they wind down side by side. The
  // recorder slot is cleared last, because a state arriving during the stop still passes through
  // rec_saved_watch.
  ~RoomBodies() override {
    f_.app().session.set(nullptr);
    for (auto& s : sessions_) session::session_stop(*s);
    for (auto& s : sessions_) EXPECT_TRUE(session::session_wait_finished(*s, 10s));
    f_.app().recorder.set(nullptr);
  }

  // Starts the host and a guest; App holds the host's session, or the guest's.
  void start_room(bool app_holds_host = true) {
    for (const char* cid : {"host", "guest"}) {
      // True for one of the two sessions. With app_holds_host false, "host" compares false with
      // true and gives false, while "guest" compares false with false and gives true.
      const bool in_app = app_holds_host == (std::string_view(cid) == "host");
      auto s = session::session_start(runtime_, relay_runtime_, {.cid = cid, .daw_receive = false}, tickets_, nullptr,
                                      nullptr, [this, in_app](const session::UiState& state) {
                                        // States of the other session are dropped, so last_ is the
                                        // room as App's session sees it.
                                        if (!in_app) return;
                                        // The watch runs before the state is stored, so once
                                        // wait_state() sees a state the watch has already dealt
                                        // with it.
                                        rec_saved_watch(f_.app(), state);
                                        {
                                          std::lock_guard lock(mu_);
                                          last_ = state;
                                        }
                                        states_.notify();
                                      });
      ASSERT_TRUE(s.ok());
      sessions_.push_back(*s);
      if (in_app) {
        f_.app().session.set(*s);
        f_.app().current_session.set(shell::CurrentSession{"abcdefghijklmnopqrstuv", "Jam"});
      }
      // Waiting for each connection before starting the next fixes the numbering: the host is
      // connection 0 and the guest connection 1.
      ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == sessions_.size(); }));
    }
    // Tests begin only when both peers are in the room, since they read peer numbers from last_.
    ASSERT_TRUE(wait_state([](const session::UiState& s) { return s.status == "live" && s.peers.size() == 2; }));
  }
  // The predicate runs with mu_ held, so it must look only at the state it is given and must not
  // call me() or wait_state().
  bool wait_state(const std::function<bool(const session::UiState&)>& pred) {
    return states_.wait([&] {
      std::lock_guard lock(mu_);
      return pred(last_);
    });
  }
  uint32_t me() {
    std::lock_guard lock(mu_);
    return last_.me;
  }
  // Replaces the earlier hook. It stays in place and runs at each later wait too, so a hook that
  // should act once has to remember that itself.
  void on_sleep(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_sleep_ = std::move(hook);
  }
  // The control messages of type `t` that connection `conn` sent, in order.
  std::vector<json> sent_of(size_t conn, std::string_view t) {
    std::vector<json> out;
    for (const std::string& text : relay_.connection(conn).texts) {
      // Parsing without exceptions gives a discarded value for text that is not JSON; it is not an
      // object, so the message is skipped and the test does not throw.
      json m = json::parse(text, nullptr, false);
      if (m.is_object() && m.value("t", "") == t) out.push_back(std::move(m));
    }
    return out;
  }
  // The "on" flags of the "rec" messages connection `conn` sent, in order.
  std::vector<bool> rec_messages(size_t conn) {
    std::vector<bool> out;
    for (const json& m : sent_of(conn, "rec")) out.push_back(m.value("on", false));
    return out;
  }
  // At the body's first wait the relay answers the announcement with `reply`.
  void relay_answers(std::string reply) {
    // The hook is copied before each call, so a plain captured bool would be reset every time. The
    // shared flag survives the copies and lets the reply go out once.
    on_sleep([this, reply, sent = std::make_shared<bool>(false)] {
      if (*sent) return;
      *sent = true;
      std::string text = reply;
      // The peer number is filled in when the reply is sent, because it is known only from the
      // session's state. If me() is 5, "peer":$ME becomes "peer":5. Only the first $ME is
      // replaced.
      if (const size_t at = text.find("$ME"); at != std::string::npos) text.replace(at, 3, std::to_string(me()));
      // Sent to connection 0, so App must hold the host's session. The hook then waits until the
      // state shows a confirmation or a refusal; otherwise the body could go on before the answer
      // has been taken in.
      relay_.send_text(0, text);
      (void)wait_state([](const session::UiState& s) { return s.my_rec || !s.rec_note.empty(); });
    });
  }

  hv::testing::FakeClock clock_;
  BridgeFixture f_;
  RoomRelay net_;
  // This and the next three members refer into net_, so they must stay declared after it.
  hv::testing::RelayDouble& relay_ = net_.relay;
  relay::RelayRuntime& relay_runtime_ = net_.relay_runtime;
  session::ThreadedSessionRuntime& runtime_ = net_.runtime;
  std::shared_ptr<hv::testing::ScriptedTicketSource>& tickets_ = net_.tickets;
  std::vector<std::shared_ptr<session::Session>> sessions_;
  // Guards last_ and on_sleep_, which the test, the session callbacks and the waiting body share.
  std::mutex mu_;
  session::UiState last_;
  std::function<void()> on_sleep_;
  hv::testing::Notifier states_;
};

// App holds the guest's session here, hence connection 1. The refusal comes before any
// announcement is sent.
TEST_F(RoomBodies, AMusicianMayNotRecord) {
  start_room(/*app_holds_host=*/false);
  EXPECT_EQ(cmd_rec_start(f_.app(), {}), BodyResult::error("Only the owner, co-hosts and the host can record."));
  EXPECT_TRUE(rec_messages(1).empty());
}

// No answer is scripted and the double does not confirm by itself, so the body's waits use up fake
// time until it gives up.
TEST_F(RoomBodies, WithoutConfirmationTheRecordingIsTakenBack) {
  start_room();
  EXPECT_EQ(cmd_rec_start(f_.app(), {}), BodyResult::error(kRecNotConfirmed));
  // Messages reach the relay after the body has returned, so the test waits for both: the
  // announcement and its withdrawal.
  ASSERT_TRUE(relay_.wait_until([&] { return rec_messages(0).size() == 2; }));
  EXPECT_EQ(rec_messages(0), (std::vector<bool>{true, false}));
  EXPECT_FALSE(f_.app().recorder.get());
}

TEST_F(RoomBodies, ARefusalWithoutReasonHasTheDefaultText) {
  start_room();
  relay_answers(R"({"t":"rec_denied"})");
  EXPECT_EQ(cmd_rec_start(f_.app(), {}), BodyResult::error("Recording is not allowed."));
  // The relay answers at the body's first wait, not on the announcement: it may still be on its way.
  ASSERT_TRUE(relay_.wait_until([&] { return !rec_messages(0).empty(); }));
  // Unlike the unconfirmed start, which also sends a withdrawal, a refused one leaves just the
  // announcement.
  EXPECT_EQ(rec_messages(0), (std::vector<bool>{true}));
  EXPECT_FALSE(f_.app().recorder.get());
}

TEST_F(RoomBodies, StartStatusStop) {
  start_room();
  EXPECT_EQ(cmd_rec_status(f_.app()), BodyResult::value(json{{"on", false}}));
  relay_answers(R"({"t":"rec","peer":$ME,"on":true})");
  const BodyResult started = cmd_rec_start(f_.app(), {.stems = true, .stamp = "2030-01-02 10-00", .reels = false});
  ASSERT_TRUE(started.ok()) << started.text();
  const json dirs = json::parse(started.text());
  // With reels switched off the key is still there, holding an empty string.
  EXPECT_EQ(dirs["reels_dir"], "");
  const std::filesystem::path dir = dirs["dir"].get<std::string>();
  // The folder name is the stamp, a space and the title of the current session, which start_room()
  // set to "Jam".
  EXPECT_EQ(dir.filename(), "2030-01-02 10-00 Jam");
  EXPECT_EQ(dir.parent_path(), recording::recordings_dir_music());

  // A second start is refused while the recorder slot is taken. It also announces nothing, so the
  // list below still has one entry.
  EXPECT_EQ(cmd_rec_start(f_.app(), {}), BodyResult::error("Already recording"));
  ASSERT_TRUE(relay_.wait_until([&] { return !rec_messages(0).empty(); }));
  EXPECT_EQ(rec_messages(0), (std::vector<bool>{true}));
  const json status = json::parse(cmd_rec_status(f_.app()).text());
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["dir"], dir.string());

  const BodyResult stopped = cmd_rec_stop(f_.app());
  ASSERT_TRUE(stopped.ok()) << stopped.text();
  const json saved = json::parse(stopped.text());
  EXPECT_EQ(saved["dir"], dir.string());
  EXPECT_EQ(saved["error"], "");
  ASSERT_EQ(saved["files"].size(), 4u);  // the mix and three stems
  for (const json& file : saved["files"]) EXPECT_TRUE(std::filesystem::exists(file.get<std::string>()));
  // Stopping sends the second message, the one that tells the room the recording is off.
  ASSERT_TRUE(relay_.wait_until([&] { return rec_messages(0).size() == 2; }));
  EXPECT_EQ(cmd_rec_stop(f_.app()), BodyResult::error("Not recording"));
  EXPECT_EQ(cmd_rec_status(f_.app()), BodyResult::value(json{{"on", false}}));
}

TEST_F(RoomBodies, TheSessionEndingFinishesTheRecordingOnce) {
  start_room();
  relay_answers(R"({"t":"rec","peer":$ME,"on":true})");
  const BodyResult started = cmd_rec_start(f_.app(), {.reels = false});
  ASSERT_TRUE(started.ok()) << started.text();
  // The session is stopped directly and not through a body, so only rec_saved_watch, called with
  // the stopped state, can finish the recording and raise the event.
  session::session_stop(*sessions_[0]);
  ASSERT_TRUE(f_.shell().wait_event("rec-saved", 1, hv::testing::kWaitBound));
  ASSERT_TRUE(wait_state([](const session::UiState& s) { return s.status == "stopped"; }));
  // Later stopped states find the slot empty.
  session::session_publish_state(*sessions_[0]);
  EXPECT_EQ(cmd_rec_stop(f_.app()), BodyResult::error("Not recording"));
  size_t saved = 0;
  for (const auto& e : f_.shell().events()) {
    if (e.event != "rec-saved") continue;
    ++saved;
    const json payload = json::parse(e.payload_json);
    EXPECT_EQ(payload["why"], "ended");
    // Without stems the event names the recordings folder itself and one file, where the test with
    // stems got a subfolder and four files.
    EXPECT_EQ(payload["dir"], recording::recordings_dir_music().string());
    EXPECT_EQ(payload["files"].size(), 1u);
  }
  EXPECT_EQ(saved, 1u);
}


// While the room's confirmation is missing the recording pauses; when it
// comes back the movie goes on at a key picture, which the watch asks the
// host for as the start does.
TEST_F(RoomBodies, AResumedRecordingAsksForAKeyPicture) {
  start_room(/*app_holds_host=*/false);
  hv::testing::TempDir folders;
  // The recorder is started directly because App holds the guest's session, for which
  // cmd_rec_start would refuse. Putting the handle into App's slot below is what lets the watch
  // find it.
  auto started = recording::recorder_start({.title = "Jam", .sample_rate = 48000, .picture = true},
                                           {folders.path() / "Music", folders.path() / "Videos", &clock_});
  ASSERT_TRUE(started) << started.error();
  auto handle = std::make_shared<recording::RecorderHandle>(std::move(*started));
  f_.app().recorder.set(handle);
  // Sends the room's word on App's own peer and returns once the state shows it. By then the watch
  // has run for that state, so the messages it causes are on their way.
  auto rec = [&](bool on) {
    relay_.send_text(1, json{{"t", "rec"}, {"peer", me()}, {"on", on}}.dump());
    ASSERT_TRUE(wait_state([&](const session::UiState& s) { return s.my_rec == on; }));
  };
  session::session_publish_state(*sessions_[1]);  // unconfirmed: paused
  ASSERT_TRUE(wait_state([](const session::UiState& s) { return !s.my_rec; }));
  EXPECT_TRUE(sent_of(1, "kf_request").empty());
  rec(true);
  ASSERT_TRUE(relay_.wait_until([&] { return sent_of(1, "kf_request").size() == 1; }));
  // Only the step from paused to confirmed asks for a picture. Publishing a confirmed state again
  // must leave the count at 1, so that the next resume brings it to 2.
  session::session_publish_state(*sessions_[1]);  // still confirmed: nothing resumed
  rec(false);
  rec(true);
  ASSERT_TRUE(relay_.wait_until([&] { return sent_of(1, "kf_request").size() == 2; }));
  // The slot is emptied before the recorder stops, so that states published in the meantime find
  // no recording to watch.
  f_.app().recorder.set(nullptr);
  (void)recording::recorder_stop(*handle);
  EXPECT_EQ(sent_of(1, "kf_request").size(), 2u);
}

TEST_F(RoomBodies, OpenFolderOnlyInsideTheRecordings) {
  const std::filesystem::path music = recording::recordings_dir_music();
  EXPECT_FALSE(std::filesystem::exists(music));
  // Without a path the body opens the recordings folder and creates it first if needed, which the
  // checks before and after show.
  EXPECT_EQ(cmd_rec_open_folder(f_.app(), std::nullopt), BodyResult::none());
  EXPECT_TRUE(std::filesystem::is_directory(music));
  ASSERT_TRUE(f_.wait_opened(1));
  EXPECT_EQ(f_.opened()[0], (std::vector<std::string>{music.string()}));
  // A folder outside the recordings, a missing one inside them, a path that starts inside but
  // climbs out through "..", and a relative path. The third shows that comparing the beginning of
  // the text is not enough.
  for (const std::string& outside : {f_.data_root().string(), (music / "missing").string(),
                                     (music / ".." / ".." ).string(), std::string("relative")}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(cmd_rec_open_folder(f_.app(), outside), BodyResult::error("Not a recording folder"));
  }
  EXPECT_EQ(f_.opened().size(), 1u);
}

TEST_F(RoomBodies, HostBodiesWithoutASession) {
  // Leaving without a session is no error and can be repeated, and a view report is simply
  // dropped. The bodies that must reach the room answer with an error.
  EXPECT_EQ(cmd_leave(f_.app()), BodyResult::none());
  EXPECT_EQ(cmd_leave(f_.app()), BodyResult::none());
  EXPECT_EQ(cmd_host_release(f_.app()), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_b2b_plan(f_.app(), 4), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_b2b_hand(f_.app(), 4), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_diag_view(f_.app(), {}), BodyResult::none());
}

TEST_F(RoomBodies, HostReleaseStopsALeftoverCapture) {
  hv::testing::ScriptedCapture scripted;
  auto capture = scripted.start();
  ASSERT_TRUE(capture);
  // Ownership moves into App's slot, so the test holds nothing that would keep the capture alive.
  // The release must let it go even though it answers with an error.
  f_.app().screen_capture.set(std::shared_ptr<video::ScreenCapture>(std::move(*capture)));
  EXPECT_EQ(cmd_host_release(f_.app()), BodyResult::error("not in a session"));
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_TRUE(scripted.consumer_gone()) << "the capture thread has ended and let its consumer go";
}

TEST_F(RoomBodies, PlanSendsNothingHandSendsTheHandover) {
  start_room();
  for (uint32_t bars : {1u, 3u, 16u}) {
    SCOPED_TRACE(bars);
    // No transport and no tempo: 250 ms now, a fade of k bars of 4 beats at 125 bpm.
    const uint32_t k = bars == 3 ? 4 : bars;
    EXPECT_EQ(cmd_b2b_plan(f_.app(), bars),
              BodyResult::value(json{{"in_ms", 250}, {"fade_ms", k * 1920}, {"by", "now"}}));
  }
  EXPECT_EQ(cmd_b2b_hand(f_.app(), 2), BodyResult::value("now"));
  ASSERT_TRUE(relay_.wait_until([&] { return !sent_of(0, "b2b_hand").empty(); }));
  // Comparing the whole list also shows that the three plans sent nothing, since their messages
  // would stand before this one. Two bars give 2 * 1920 = 3840 ms.
  EXPECT_EQ(sent_of(0, "b2b_hand"), (std::vector<json>{{{"t", "b2b_hand"}, {"in_ms", 250}, {"fade_ms", 3840}}}));

  EXPECT_EQ(cmd_diag_view(f_.app(), {.w = 1280, .h = 720, .fps_decoded = 30}), BodyResult::none());
  auto stats = session::session_view_stats(*sessions_[0]);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->stats.w, 1280u);

  EXPECT_EQ(cmd_host_release(f_.app()), BodyResult::none());
  ASSERT_TRUE(relay_.wait_until([&] { return !sent_of(0, "host_release").empty(); }));
  // Leaving empties App's session slot, so the plan that worked above now fails.
  EXPECT_EQ(cmd_leave(f_.app()), BodyResult::none());
  EXPECT_FALSE(f_.app().session.get());
  EXPECT_EQ(cmd_b2b_plan(f_.app(), 4), BodyResult::error("not in a session"));
}

TEST_F(RoomBodies, ControlAndPointsReachTheRoom) {
  start_room();
  // x is held to 65535, the largest 16-bit value. The tag keeps digits, colon and dot, so
  // "12:03.5ab-" becomes "12:03.5".
  EXPECT_EQ(cmd_send_point(f_.app(), 70000, 12, "12:03.5ab-"), BodyResult::none());
  // A tag is cut to 16 characters, so 20 sevens arrive as 16.
  EXPECT_EQ(cmd_send_point(f_.app(), 1, 2, std::string(20, '7')), BodyResult::none());
  // The blank and the exclamation mark are dropped from the reason, which arrives as "twowords".
  EXPECT_EQ(cmd_revoke_control(f_.app(), "two words!"), BodyResult::none());
  ASSERT_TRUE(relay_.wait_until([&] { return sent_of(0, "point").size() == 2 && !sent_of(0, "control_revoke").empty(); }));
  EXPECT_EQ(sent_of(0, "point"), (std::vector<json>{{{"t", "point"}, {"x", 65535}, {"y", 12}, {"tag", "12:03.5"}},
                                                    {{"t", "point"}, {"x", 1}, {"y", 2}, {"tag", std::string(16, '7')}}}));
  EXPECT_EQ(sent_of(0, "control_revoke"), (std::vector<json>{{{"t", "control_revoke"}, {"reason", "twowords"}}}));

  uint32_t guest_peer = 0;
  int64_t guest_uid = 0;
  {
    std::lock_guard lock(mu_);
    for (const session::Peer& p : last_.peers)
      if (p.peer != last_.me) guest_peer = p.peer, guest_uid = p.uid;
  }
  // 0 means that no peer other than App's own was found in the last state.
  ASSERT_NE(guest_peer, 0u);
  // A member who has left is not remembered, but the grant still goes out.
  EXPECT_EQ(cmd_allow_control(f_.app(), 999, false, true), BodyResult::none());
  EXPECT_TRUE(f_.app().auto_allow.get().empty());
  EXPECT_EQ(cmd_allow_control(f_.app(), guest_peer, true, true), BodyResult::none());
  // The choice is stored under the member's uid, which has to be looked up from the peer number.
  // That is why 999, a number nobody in the room has, stored nothing.
  EXPECT_EQ(f_.app().auto_allow.get(), (std::map<int64_t, bool>{{guest_uid, true}}));
  ASSERT_TRUE(relay_.wait_until([&] { return sent_of(0, "control_grant").size() == 2; }));
  EXPECT_EQ(sent_of(0, "control_grant")[0]["peer"], 999);

  f_.app().member_info.set({{guest_uid, "data:image/png;base64,AA=="}});
  // The request is stamped with the fake clock, which does not move before the next call, so the
  // full 60 is left.
  f_.app().shown_control_request.set(shell::ShownControlRequest{guest_peer, "Guest", clock_.now()});
  const json info = json::parse(cmd_control_request_info(f_.app()).text());
  EXPECT_EQ(info["avatar"], "data:image/png;base64,AA==");
  EXPECT_EQ(info["left"], 60);
  EXPECT_EQ(info["peer"], guest_peer);

  // A camera chunk goes out as a media message while live.
  f_.dispatcher().set_entry("send_camera", app_entry([](shell::App& app, SyncArgs&, const Request& call) {
                              return cmd_send_camera(app, call);
                            }));
  // The connection may already have carried binary messages, so the test compares with the count
  // before the call and asks only that it grows.
  const size_t before = relay_.connection(0).binaries.size();
  // The chunk itself is the raw request body; size and key flag travel in the headers.
  auto sent = f_.invoke_raw("send_camera", {1, 2, 3, 4}, {{"x-w", "640"}, {"x-h", "360"}, {"x-key", "1"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "null");
  EXPECT_TRUE(relay_.wait_until([&] { return relay_.connection(0).binaries.size() > before; }));
}

}  // namespace
}  // namespace hv::bridge
