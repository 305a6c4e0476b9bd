/*
 * Joins and leaves sessions through App's commands, with a relay double or a silent port at the
 * other end. The results are checked from three sides: the answer the page gets, the slots in App,
 * and what the relay's connections recorded. A join's answer of "null" says only that the session
 * was started, so the tests go on to wait for state events or for texts at the relay. Those waits
 * can begin at an index, and a count read before an action keeps older states from satisfying
 * them. To wait for a left session's end, a test first copies its shared pointer from App.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "desktop/audio/daw_link.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/commands/join.h"
#include "desktop/commands/tests/join_room.h"
#include "desktop/session/voice.h"

namespace hv::commands {
namespace {

using nlohmann::json;

// A state object without a status reads as the empty text, which matches none of the names asked
// for here.
bool status_is(const json& s, std::string_view status) { return s.value("status", "") == status; }

TEST_F(JoinRoom, TwoProgramsJoinHearEachOtherLeaveAndJoinAgain) {
  auto a = member({.cid = "member-a-0000000000000000", .voice_hz = 180});
  auto b = member({.cid = "member-b-0000000000000000", .voice_hz = 250});

  EXPECT_EQ(a->join(), "null");
  ASSERT_TRUE(a->wait_state([](const json& s) { return status_is(s, "live"); }));
  ASSERT_TRUE(a->app().session.get());
  EXPECT_EQ(a->app().current_session.get(), (shell::CurrentSession{kRoomSid, "Jam"}));
  EXPECT_TRUE(a->app().service_session.get());
  EXPECT_TRUE(a->app().voice.get());

  // The index found here stays good after the leave: the relay double keeps closed connections in
  // its list, which is why the second join at the end brings the count to two.
  ASSERT_TRUE(relay_.wait_until([&] { return session_conns(a->options().cid).size() == 1; }));
  const std::vector<size_t> a_conns = session_conns(a->options().cid);
  const std::string target = relay_.connection(a_conns[0]).target;
  EXPECT_NE(target.find("&cid=" + a->options().cid), std::string::npos) << target;
  EXPECT_NE(target.find("&ver=0.4.12"), std::string::npos) << target;
  // The member starts muted.
  EXPECT_TRUE(relay_.wait_until([&] {
    // Searches from the first text on, since other messages may come before the mute; one without
    // the `muted` key counts as not muted.
    for (const std::string& t : relay_.connection(a_conns[0]).texts) {
      const json m = json::parse(t, nullptr, false);
      if (m.value("t", "") == "voice_state" && m.value("muted", false)) return true;
    }
    return false;
  }));

  EXPECT_EQ(b->join(), "null");
  EXPECT_TRUE(a->wait_peers(2));
  EXPECT_TRUE(b->wait_peers(2));

  EXPECT_EQ(a->call("set_muted", {{"muted", false}}), "null");
  // B's output carries A's voice (180 Hz), not its own (250 Hz).
  EXPECT_TRUE(relay_.wait_until(
      [&] {
        // At the output's 48000 frames a second, 9600 frames are the last 0.2 s. The floor of 1e-4
        // keeps silence from passing, and the ratio of 20 tells A's voice from B's: with 0.01 at
        // 180 Hz, 250 Hz must hold less than 0.0005.
        const std::vector<float> heard = b->heard(9600);
        const double a_voice = tone_power(heard, 180), b_voice = tone_power(heard, 250);
        return heard.size() == 9600 && a_voice > 1e-4 && a_voice > 20 * b_voice;
      },
      std::chrono::seconds(20)))
      << [&] {
           // Runs only when the wait above has failed, as text streamed to an expectation does.
           // 720 Hz is the second partial of A's 180 Hz, and the divisor of at least 1 covers an
           // output with no frames.
           const std::vector<float> heard = b->heard(9600);
           double sum = 0;
           for (float x : heard) sum += x * x;
           return "heard " + std::to_string(heard.size()) + " rms " + std::to_string(std::sqrt(sum / std::max<size_t>(heard.size(), 1))) +
                  " at 180 Hz " + std::to_string(tone_power(heard, 180)) + " at 250 Hz " + std::to_string(tone_power(heard, 250)) +
                  " at 720 Hz " + std::to_string(tone_power(heard, 720)) + " A sent " +
                  std::to_string(relay_.connection(a_conns[0]).binaries.size()) + " A muted " + a->states().back()["muted"].dump() + " A mic " + a->states().back()["mic_level"].dump() +
                  " A voice " + (a->app().voice.get() ? a->app().voice.get()->mic : std::string("none"));
         }();

  // Counted before the leave, so that only B's states from then on can show a room of one.
  const size_t b_states = b->states().size();
  // This copy keeps the session alive once the leave has emptied App's slot, so its end can be
  // waited for.
  const std::shared_ptr<session::Session> left = a->app().session.get();
  EXPECT_EQ(a->call("leave"), "null");
  EXPECT_TRUE(session::session_wait_finished(*left, std::chrono::seconds(10)));
  EXPECT_TRUE(relay_.wait_until([&] { return received(a_conns[0], {{"t", "leave"}}); }));
  EXPECT_FALSE(a->app().session.get());
  EXPECT_FALSE(a->app().current_session.get());
  EXPECT_FALSE(a->app().service_session.get());
  EXPECT_FALSE(a->app().voice.get());
  EXPECT_TRUE(b->wait_peers(1, b_states));

  // A's earlier states already showed two peers; starting at this count makes the wait need a
  // newer one.
  const size_t a_states = a->states().size();
  EXPECT_EQ(a->join(kRoomSid, "Jam again"), "null");
  EXPECT_TRUE(a->wait_peers(2, a_states));
  EXPECT_TRUE(relay_.wait_until([&] { return session_conns(a->options().cid).size() == 2; }));
}

// A port that takes connections into its backlog and never answers them.
class SilentPort {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
  // back. The kernel completes connections to a listening socket by itself, so a client connects
  // but, with no accept here, gets no bytes back.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The join answers once the session is started, without waiting for the
// relay: its first state is "connecting". (On a relay that answers at once
// the session's own "live" may reach the windows first.)
TEST_F(JoinRoom, TheJoinAnswersBeforeTheRelayDoes) {
  // Declared before the member so that it outlives it: the member's destructor leaves the session
  // and waits for its end while the port still listens.
  SilentPort silent;
  JoinMember a(ca_, silent.port(), {.cid = "member-a-0000000000000000"});
  EXPECT_EQ(a.join(), "null");
  // Accepts whichever state comes first, and stops the test if none does, since front() needs one.
  ASSERT_TRUE(a.wait_state([](const json&) { return true; }));
  EXPECT_TRUE(status_is(a.states().front(), "connecting")) << a.states().front().value("status", "?");
  EXPECT_TRUE(a.app().session.get());
}

TEST_F(JoinRoom, RefusedIdsKeepTheCurrentSession) {
  auto a = member({.cid = "member-a-0000000000000000"});
  ASSERT_EQ(a->join(), "null");
  const std::shared_ptr<session::Session> joined = a->app().session.get();
  // A good id such as kRoomSid has 22 characters. These have 21, 23, 22 with a space, 22 with a
  // dot, 22 bytes of which two form one non-ASCII letter, and none.
  for (const char* sid : {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstuvw", "abcdefghij lmnopqrstuv",
                          "abcdefghij.lmnopqrstuv", "abcdefghij\xc3\xa9lmnopqrstu", ""}) {
    SCOPED_TRACE(sid);
    EXPECT_EQ(a->join(sid), "error: bad session");
    EXPECT_EQ(a->app().session.get(), joined);
  }
  // A missing or wrongly typed argument gets an error that names the key, unlike the "bad session"
  // of a malformed id, and leaves the current session alone too.
  EXPECT_EQ(a->call("join", {{"title", "x"}}),
            "error: invalid args `sid` for command `join`: command join missing required key sid");
  // rfind from position 0 tests only how the text begins; what follows the key's name is left
  // open.
  EXPECT_EQ(a->call("join", {{"sid", kRoomSid}, {"title", 5}}).rfind("error: invalid args `title`", 0), 0u);
  EXPECT_EQ(a->app().session.get(), joined);
  EXPECT_TRUE(relay_.wait_until([&] { return session_conns(a->options().cid).size() == 1; }));
  EXPECT_TRUE(a->wait_peers(1));
}

TEST_F(JoinRoom, SignedOutLeavesTheOldSession) {
  auto a = member({.cid = "member-a-0000000000000000"});
  ASSERT_EQ(a->join(), "null");
  ASSERT_TRUE(relay_.wait_until([&] { return session_conns(a->options().cid).size() == 1; }));
  const size_t conn = session_conns(a->options().cid).at(0);
  const std::shared_ptr<session::Session> left = a->app().session.get();
  // With the token gone the next join fails, yet it still leaves the old session: App's slots end
  // up empty and the relay gets the leave.
  a->app().device_token.set(std::nullopt);
  EXPECT_EQ(a->join(), "error: signed_out");
  EXPECT_TRUE(session::session_wait_finished(*left, std::chrono::seconds(10)));
  EXPECT_FALSE(a->app().session.get());
  EXPECT_FALSE(a->app().current_session.get());
  EXPECT_TRUE(relay_.wait_until([&] { return received(conn, {{"t", "leave"}}); }));
}

// Without a device key the session still has its link, which decides each
// welcome: "off" in this plain room (and "refused" where protection is
// required), never a session with no protection at all.
TEST_F(JoinRoom, WithoutADeviceKeyTheLinkStillDecides) {
  auto plain = member({.cid = "member-a-0000000000000000", .with_credentials = false});
  ASSERT_EQ(plain->join(), "null");
  EXPECT_TRUE(session::session_e2e_link(*plain->app().session.get()));
  EXPECT_TRUE(plain->wait_state([](const nlohmann::json& s) {
    return s.contains("e2e") && s["e2e"].is_object() && s["e2e"].value("state", "") == "off";
  }));
  // The keyless member must also take its place beside one that has credentials.
  auto keyed = member({.cid = "member-b-0000000000000000"});
  ASSERT_EQ(keyed->join(), "null");
  EXPECT_TRUE(session::session_e2e_link(*keyed->app().session.get()));
  EXPECT_TRUE(plain->wait_peers(2));
}

TEST_F(JoinRoom, DawVolumeIsClampedAndTheMemberStartsMuted) {
  // The range is 0 to 2: 3.5 becomes 2, -1 becomes 0 and 0.5 stays. These floats are exact, so ==
  // can compare them. Each round's member leaves in its destructor before the next one joins with
  // the same client id.
  for (const std::pair<float, float>& c : {std::pair{3.5f, 2.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}}) {
    const float setting = c.first, want = c.second;
    SCOPED_TRACE(setting);
    auto a = member({.cid = "member-a-0000000000000000", .daw_volume = setting});
    ASSERT_EQ(a->join(), "null");
    std::shared_ptr<audio::DawLink> daw = session::session_daw_link(*a->app().session.get());
    ASSERT_TRUE(daw);
    // The link's copy of the volume changes without an event, so it is polled.
    EXPECT_TRUE(a->eventually([&] { return daw->snapshot().daw_volume_copy == want; }));
    EXPECT_TRUE(a->wait_state([](const json& s) { return s.value("muted", false); }));
  }
}

TEST_F(JoinRoom, MissingDevicesJoinWithoutVoice) {
  // The settings still name a microphone and an output, but the audio host has no device of either
  // name; the session goes live all the same.
  auto a = member({.cid = "member-a-0000000000000000", .with_devices = false});
  EXPECT_EQ(a->join(), "null");
  EXPECT_TRUE(a->app().session.get());
  EXPECT_TRUE(a->wait_state([](const json& s) { return status_is(s, "live"); }));
}

TEST_F(JoinRoom, WithoutTheShellsHandleTheJoinIsNotReady) {
  auto a = member({.cid = "member-a-0000000000000000"});
  // A second App with a token, an API and a session run time, but no shell's handle. join_session
  // is called directly on it and must fail without leaving a session in its slot.
  shell::AppParts parts;
  parts.api = a->app().api;
  parts.settings = shell::settings_default();
  parts.device_token = shell::DeviceTokenRecord{"device-token-1", "Test Member", "tester"};
  parts.runtime.session = std::make_unique<session::ThreadedSessionRuntime>(SystemClock::instance());
  auto bare = std::make_shared<shell::App>(std::move(parts));
  EXPECT_EQ(join_session(bare, kRoomSid, std::nullopt), bridge::BodyResult::error("app not ready"));
  EXPECT_FALSE(bare->session.get());
}

// Joins and a leave at once take turns: whichever comes last decides, and
// no session but App's own stays connected.
TEST_F(JoinRoom, TwoJoinsAndALeaveAtOnceLeaveOneSessionConnected) {
  auto a = member({.cid = "member-a-0000000000000000"});
  auto& shell = a->fixture().shell();
  const std::string args = json{{"sid", kRoomSid}}.dump();
  // No answer is awaited before the next call, so the three commands can overlap.
  auto first = shell.invoke("main", "join", args);
  auto leave = shell.invoke("main", "leave", "{}");
  auto second = shell.invoke("main", "join", args);
  EXPECT_EQ(answer_of(first.get()), "null");
  EXPECT_EQ(answer_of(leave.get()), "null");
  EXPECT_EQ(answer_of(second.get()), "null");

  // Read after all three have answered, when none of them can change the slot any more.
  const bool in_session = a->app().session.get() != nullptr;
  // Each join's session dialled the relay; a left one may have closed before it got there.
  (void)relay_.wait_until([&] { return session_conns(a->options().cid).size() == 2; });
  const std::vector<size_t> conns = session_conns(a->options().cid);
  EXPECT_TRUE(relay_.wait_until([&] {
    size_t open = 0, left = 0;
    for (size_t c : conns) {
      if (relay_.connection(c).open) ++open;
      if (received(c, {{"t", "leave"}})) ++left;
    }
    // With App in a session and two connections, one is open and the other has sent its leave;
    // with App in none, both have. Subtracting from conns.size() also covers a session that closed
    // before it reached the relay and so is not listed.
    return open == (in_session ? 1u : 0u) && left == conns.size() - open;
  }));
}

}  // namespace
}  // namespace hv::commands
