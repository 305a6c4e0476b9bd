// The relay double's room mode, which the local try-out (scripts/run) stands
// on: two sessions of this process meet in one room.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/shell/app.h"
#include "desktop/shell/audio_watch.h"
#include "desktop/diag/diag_log.h"
#include "desktop/shell/diag_upload.h"
#include "desktop/shell/state_reactions.h"
#include "platform/audio/null_audio_host.h"
#include "platform/webview/headless_shell.h"
#include "testing/latest_value.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/session/room_net.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

// The newest published state of one session.
using LastState = hv::testing::LatestValue<session::UiState>;

TEST(RelayRoomTest, FirstMemberHostsAndEveryoneSeesJoinsAndLeaves) {
  hv::testing::TestCa ca;
  hv::testing::RelayDoubleOptions options;
  options.room = true;
  hv::testing::RelayDouble relay(ca, options);
  relay::RelayRuntime relay_runtime(SystemClock::instance(), SystemRandom::instance(),
                                    hv::testing::relay_test_net(relay.port(), ca.ca_pem()));
  session::ThreadedSessionRuntime runtime(SystemClock::instance());
  auto tickets = std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
  LastState host_states, guest_states;
  auto host = session::session_start(runtime, relay_runtime, {.cid = "host", .daw_receive = false}, tickets, nullptr, nullptr, host_states.callback());
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host_states.wait([](const session::UiState& s) { return s.status == "live" && s.i_am_host; }));
  auto guest = session::session_start(runtime, relay_runtime, {.cid = "guest", .daw_receive = false}, tickets, nullptr, nullptr, guest_states.callback());
  ASSERT_TRUE(guest.ok());
  EXPECT_TRUE(guest_states.wait([](const session::UiState& s) {
    return s.status == "live" && !s.i_am_host && s.host == 101 && s.peers.size() == 2;
  }));
  // Both run this program, and the room says so: neither counts as an older app.
  EXPECT_TRUE(host_states.wait([](const session::UiState& s) {
    return s.peers.size() == 2 && std::all_of(s.peers.begin(), s.peers.end(),
                                              [](const session::Peer& p) { return p.ver == "0.4.12"; });
  }));
  session::session_stop(**guest);
  EXPECT_TRUE(host_states.wait([](const session::UiState& s) { return s.peers.size() == 1; }));
  session::session_stop(**host);
  EXPECT_TRUE(session::session_wait_finished(**guest, 10s));
  EXPECT_TRUE(session::session_wait_finished(**host, 10s));
}

Bytes room_text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool room_welcomed(const relay::RelayLink& link) {
  while (auto e = link.events->receive_for(10s)) {
    if (std::holds_alternative<relay::WelcomeEvent>(*e)) return true;
  }
  return false;
}

// What a link of the room receives next that is a JSON message of type `t`;
// null when none comes within the wait.
std::shared_ptr<const nlohmann::json> room_message_of(const relay::RelayLink& link, const std::string& t) {
  while (auto e = link.events->receive_for(10s)) {
    if (const auto* m = std::get_if<relay::MessageEvent>(&*e); m && m->value && m->value->is_object() &&
                                                               m->value->value("t", "") == t) {
      return m->value;
    }
  }
  return nullptr;
}

TEST(RelayRoomTest, AViewersReportsAndKeyframeAsksReachTheHost) {
  hv::testing::RoomNet net;
  relay::RelayLink host = relay::relay_connect(net.relay_runtime, net.tickets, "host", "", "");
  ASSERT_TRUE(room_welcomed(host));
  relay::RelayLink viewer = relay::relay_connect(net.relay_runtime, net.tickets, "viewer", "", "");
  ASSERT_TRUE(room_welcomed(viewer));

  // The host's own report goes nowhere; the viewer's reaches the host with who sent it.
  relay::relay_send(host, relay::SendClass::kControl, room_text_bytes(R"({"needW":320,"t":"rx_stats"})"));
  const std::string report = R"({"fec":1,"frames":12,"kbps":2400,"lateMs":40,"lost":0,"needH":720,"needW":1280,"rf":1,"t":"rx_stats"})";
  relay::relay_send(viewer, relay::SendClass::kControl, room_text_bytes(report));
  const auto got = room_message_of(host, "rx_stats");
  ASSERT_TRUE(got);
  nlohmann::json want = nlohmann::json::parse(report);
  want["peer"] = 102;
  EXPECT_EQ(*got, want);

  relay::relay_send(viewer, relay::SendClass::kControl, room_text_bytes(R"({"t":"kf_request"})"));
  EXPECT_TRUE(room_message_of(host, "kf_request"));
  // Nothing of the host's report came back to the viewer.
  relay::relay_send(host, relay::SendClass::kControl, room_text_bytes(R"({"t":"screen","on":true})"));
  std::shared_ptr<const nlohmann::json> first;
  while (auto e = viewer.events->receive_for(10s)) {
    const auto* m = std::get_if<relay::MessageEvent>(&*e);
    if (!m || !m->value || !m->value->is_object()) continue;
    const std::string t = m->value->value("t", "");
    if (t == "rx_stats" || t == "screen") {
      first = m->value;
      break;
    }
  }
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["t"], "screen");
  for (const relay::RelayLink* link : {&host, &viewer}) {
    relay::relay_leave(*link);
    bool ended = false;
    while (auto e = link->events->receive_for(10s)) {
      if ((ended = std::holds_alternative<relay::EndedEvent>(*e))) break;
    }
    EXPECT_TRUE(ended);
  }
}

// Two members in one room of the relay double; the host's states go through
// the shell's reactions on an App with a headless shell, as in the program.
class RoomWithApp : public ::testing::Test {
 protected:
  RoomWithApp() {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    shell_app_ = *shell_.build(context, {});
    audio_->add_device({.name = "Mic A", .direction = platform::AudioDirection::kInput});
    audio_->add_device({.name = "Speakers B", .direction = platform::AudioDirection::kOutput});
    AppParts parts;
    parts.settings = settings_default();
    parts.settings.mic = "Mic A";
    parts.settings.output = "Speakers B";
    parts.ports.audio = audio_;
    parts.ports.network_kind = [this] {
      std::lock_guard lock(net_mu_);
      return net_;
    };
    app_ = std::make_shared<App>(std::move(parts));
    app_->set_handle(shell_app_);
  }
  ~RoomWithApp() override {
    app_->voice.set(nullptr);
    app_->session.set(nullptr);
    for (auto& s : sessions_) session::session_stop(*s);
    for (auto& s : sessions_) EXPECT_TRUE(session::session_wait_finished(*s, 10s));
  }

  // Starts the host (its session in App) and a guest; the guest's peer once both see each other.
  uint32_t start_room() {
    auto reactions = shell_state_reactions();
    auto host = session::session_start(runtime_, relay_runtime_, {.cid = "host", .daw_receive = false}, tickets_, nullptr, nullptr,
                                       [this, reactions, record = host_states_.callback()](const session::UiState& s) {
                                         // Reactions first, so a test that saw a state also sees what it caused.
                                         for (const StateReaction& react : reactions) react(*app_, s);
                                         record(s);
                                       });
    EXPECT_TRUE(host.ok());
    if (!host.ok()) return 0;
    sessions_.push_back(*host);
    app_->session.set(*host);
    EXPECT_TRUE(host_states_.wait([](const session::UiState& s) { return s.status == "live" && s.i_am_host; }));
    auto guest =
        session::session_start(runtime_, relay_runtime_, {.cid = "guest", .daw_receive = false}, tickets_, nullptr, nullptr, [](const session::UiState&) {});
    EXPECT_TRUE(guest.ok());
    if (!guest.ok()) return 0;
    sessions_.push_back(*guest);
    uint32_t guest_peer = 0;
    EXPECT_TRUE(host_states_.wait([&](const session::UiState& s) {
      for (const session::Peer& p : s.peers)
        if (!p.host) guest_peer = p.peer;
      return s.peers.size() == 2 && guest_peer != 0;
    }));
    return guest_peer;
  }
  bool host_received(const std::string& text) {
    return relay_.wait_until([&] {
      const auto texts = relay_.connection(0).texts;
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
  }
  void set_net(NetInfo net) {
    std::lock_guard lock(net_mu_);
    net_ = std::move(net);
  }

  hv::testing::RoomNet room_net_;
  hv::testing::RelayDouble& relay_ = room_net_.relay;
  relay::RelayRuntime& relay_runtime_ = room_net_.relay_runtime;
  session::ThreadedSessionRuntime& runtime_ = room_net_.runtime;
  std::shared_ptr<hv::testing::ScriptedTicketSource>& tickets_ = room_net_.tickets;
  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  std::mutex net_mu_;
  NetInfo net_;
  std::shared_ptr<App> app_;
  LastState host_states_;
  std::vector<std::shared_ptr<session::Session>> sessions_;
  std::shared_ptr<platform::NullAudioHost> audio_ = std::make_shared<platform::NullAudioHost>();
};

// The session's recorded events of `kind`, their texts in order.
std::vector<std::string> session_events(session::Session& s, std::string_view kind) {
  std::shared_ptr<DiagLog> log = session::session_diag_log(s);
  std::vector<std::string> texts;
  if (!log) return texts;
  MutexLock lock(log->mu);
  for (const records::DiagEvent& e : log->recent_events)
    if (e.kind == kind) texts.push_back(e.detail);
  return texts;
}

TEST_F(RoomWithApp, ARememberedMemberIsGrantedControlWithoutAWindow) {
  const uint32_t guest = start_room();
  ASSERT_NE(guest, 0u);
  // The room double names members by their peer number, as uid too.
  app_->auto_allow.set({{int64_t(guest), true}});
  relay_.send_text(0, R"({"t":"control_request","peer":)" + std::to_string(guest) + R"(,"name":"Guest"})");
  EXPECT_TRUE(host_received(R"({"peer":)" + std::to_string(guest) + R"(,"t":"control_grant"})"));
  EXPECT_TRUE(host_states_.wait([](const session::UiState& s) { return s.control_requests.empty(); }));
  shell_.drain();
  EXPECT_FALSE(shell_.window_view("control-request"));

  // Forgotten: the next request opens the window instead.
  app_->auto_allow.set({});
  relay_.send_text(0, R"({"t":"control_request","peer":)" + std::to_string(guest) + R"(,"name":"Guest"})");
  EXPECT_TRUE(host_states_.wait([](const session::UiState& s) { return s.control_requests.size() == 1; }));
  shell_.drain();
  EXPECT_TRUE(shell_.window_view("control-request"));
}

TEST_F(RoomWithApp, ARememberedRequestIsGrantedOnceAndALateGrantNeverAnswersALaterOne) {
  const uint32_t guest = start_room();
  ASSERT_NE(guest, 0u);
  std::shared_ptr<session::Session> host = app_->session.get();
  const std::string request = R"({"t":"control_request","peer":)" + std::to_string(guest) + R"(,"name":"Guest"})";
  const std::string grant = R"({"peer":)" + std::to_string(guest) + R"(,"t":"control_grant"})";
  // The host's messages so far, once the marker sent after them has arrived.
  const auto grants_after = [&](uint32_t marker) {
    session::session_deny_control(*host, marker);
    EXPECT_TRUE(host_received(R"({"peer":)" + std::to_string(marker) + R"(,"t":"control_deny"})"));
    const auto texts = relay_.connection(0).texts;
    return std::count(texts.begin(), texts.end(), grant);
  };
  // The grant threads have ended (App starts none other here that lasts).
  const size_t before = app_->threads.running();
  const auto grants_done = [&] {
    const auto deadline = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
    while (app_->threads.running() > before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };

  // The first request, as a published state shows it while it waits.
  relay_.send_text(0, request);
  session::UiState asked;
  ASSERT_TRUE(host_states_.wait([&](const session::UiState& s) {
    if (s.control_requests.empty()) return false;
    asked = s;
    return true;
  }));
  // Remembered, and the state published again and again before any grant ran.
  app_->auto_allow.set({{int64_t(guest), true}});
  for (int i = 0; i < 10; ++i) sync_control_request(*shell_app_, *app_, asked);
  ASSERT_TRUE(host_received(grant));
  ASSERT_TRUE(grants_done());
  EXPECT_EQ(grants_after(9001), 1);

  // Forgotten; the member asks again and waits for the host's answer. A grant
  // started for the first request that runs only now answers nothing.
  app_->auto_allow.set({});
  relay_.send_text(0, request);
  ASSERT_TRUE(host_states_.wait([](const session::UiState& s) { return s.control_requests.size() == 1; }));
  auto_allow_grant_thread(*app_, asked.control_requests.front(), true);
  EXPECT_EQ(session::session_snapshot(*host).control_requests.size(), 1u);
  EXPECT_EQ(grants_after(9002), 1);
  shell_.drain();  // the request's window, asked for meanwhile
}

TEST_F(RoomWithApp, ANetworkChangeIsRecordedInTheRunningSession) {
  ASSERT_NE(start_room(), 0u);
  set_net({"", "wifi", false});
  diag_net_sample(*app_);  // the run's first record: no event
  set_net({"", "ethernet", false});
  diag_net_sample(*app_);
  EXPECT_EQ(session_events(*app_->session.get(), "net_change"), std::vector<std::string>{"link ethernet vpn false "});
}

TEST_F(RoomWithApp, TheAudioWatchReopensALostDeviceUntilTheSessionEnds) {
  ASSERT_NE(start_room(), 0u);
  std::shared_ptr<session::Session> s = app_->session.get();
  auto started = audio::voice_audio_start(audio_, session::session_voice(s), "Mic A", "Speakers B");
  ASSERT_TRUE(started);
  std::shared_ptr<audio::VoiceAudio> first(std::move(*started));
  app_->voice.set(first);
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);

  AudioReopenPacing pacing;
  audio_->lose_device("Mic A");
  EXPECT_TRUE(audio_watch_round(*app_, s, pacing));
  std::vector<std::string> reasons;
  for (const std::string& line : log->lines()) {
    const std::string prefix = std::string(kLogTarget) + " audio devices reopened: ";
    if (line.starts_with(prefix)) reasons.push_back(line.substr(prefix.size()));
  }
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(session_events(*s, "audio_reopen"), reasons);
  std::shared_ptr<audio::VoiceAudio> second = app_->voice.get();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->mic_missing);

  // Still lost, but the next reopen waits its pause.
  EXPECT_TRUE(audio_watch_round(*app_, s, pacing));
  EXPECT_EQ(session_events(*s, "audio_reopen").size(), 1u);
  // Leaving ends the watch.
  app_->session.set(nullptr);
  EXPECT_FALSE(audio_watch_round(*app_, s, pacing));
  log_set_sink(nullptr);
}

}  // namespace
}  // namespace hv::shell
