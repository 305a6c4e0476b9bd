// Programs joining one session as the pages join it: each JoinMember is an
// App behind its own headless shell (a BridgeFixture) with every command
// handler and synchronous command, its relay run time pointed at one relay
// double in room mode, a threaded session run time with two workers, and
// the null audio back end in real time (a voice-like signal or the test's
// own samples as microphone, the output kept). The service double's token route names the relay double's host.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/commands/src/service_handlers.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/session/session_runtime.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/records/settings.h"
#include "desktop/shell/task_pool.h"
#include "platform/audio/null_audio_host.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_test_net.h"
#include "testing/speech_signal.h"
#include "testing/tone_power.h"

namespace hv::commands {

inline constexpr const char* kRoomSid = "abcdefghijklmnopqrstuv";
inline constexpr const char* kMicName = "Tone In";
inline constexpr const char* kOutName = "Speakers";

inline std::string answer_of(const platform::CommandReply& reply) {
  return reply ? *reply : "error: " + reply.error();
}

struct MemberOptions {
  std::string cid;
  double voice_hz = 180;  // the voice's base; its second partial is four times it
  bool with_devices = true;
  bool with_credentials = true;
  float daw_volume = 1.0f;
  // The microphone's samples by frame, at `mic_rate`; none: the voice-like signal.
  std::function<float(uint64_t frame)> mic;
  uint32_t mic_rate = 48000;
  // Changes more of App's parts (ports of later parts).
  std::function<void(shell::AppParts&)> adjust;
};

class JoinMember {
 public:
  JoinMember(const hv::testing::TestCa& ca, uint16_t relay_port, MemberOptions options)
      : options_(std::move(options)),
        audio_(std::make_shared<platform::NullAudioHost>(platform::NullAudioHost::Pacing::kRealTime)),
        fixture_(
            [&](shell::AppParts& parts) {
              parts.runtime.relay = std::make_unique<relay::RelayRuntime>(
                  SystemClock::instance(), SystemRandom::instance(),
                  hv::testing::service_test_net(hv::testing::kBridgeTestDomain, 1, relay_port, ca.ca_pem()));
              parts.runtime.session = std::make_unique<session::ThreadedSessionRuntime>(SystemClock::instance());
              parts.runtime.tasks = std::make_unique<shell::TaskPool>(2, "hv-rt");
              parts.ports.audio = audio_;
              if (!options_.with_credentials) parts.ports.credentials = nullptr;
              parts.settings.cid = options_.cid;
              parts.settings.mic = kMicName;
              parts.settings.output = kOutName;
              parts.settings.daw_volume = options_.daw_volume;
              if (options_.adjust) options_.adjust(parts);
            },
            ca) {
    if (options_.with_devices) {
      platform::NullDeviceSpec mic = platform::null_device(kMicName, platform::AudioDirection::kInput,
                                                           {options_.mic_rate, 1, platform::SampleFormat::kF32});
      const float hz = static_cast<float>(options_.voice_hz);
      mic.generator = [hz, own = options_.mic](uint64_t frame, uint16_t) {
        return own ? own(frame) : hv::testing::speech_sample(frame, hz);
      };
      audio_->add_device(std::move(mic));
      audio_->add_device(platform::null_device(kOutName, platform::AudioDirection::kOutput,
                                               {48000, 2, platform::SampleFormat::kF32}));
    }
    add_service_handlers(fixture_.dispatcher());
    bridge::add_sync_commands(fixture_.dispatcher());
    fixture_.sign_in();
  }
  // Leaves as the program's quit does, and waits for the session to end.
  ~JoinMember() {
    std::shared_ptr<session::Session> s = app().session.get();
    (void)shell::leave_current_session(app());
    if (s) {
      EXPECT_TRUE(session::session_wait_finished(*s, std::chrono::seconds(10)));
    }
  }

  std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return answer_of(fixture_.invoke("main", name, args.dump()));
  }
  std::string join(std::string_view sid = kRoomSid, std::string_view title = "Jam") {
    return call("join", {{"sid", sid}, {"title", title}});
  }

  // The `name` events the windows got, oldest first.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : fixture_.shell().events())
      if (e.event == name) out.push_back(nlohmann::json::parse(e.payload_json, nullptr, false));
    return out;
  }
  std::vector<nlohmann::json> states() { return events("state"); }
  // Waits for a `name` event from the `from`-th on that `pred` accepts.
  bool wait_event(std::string_view name, const std::function<bool(const nlohmann::json&)>& pred, size_t from = 0,
                  std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const std::vector<nlohmann::json> seen = events(name);
      for (size_t i = from; i < seen.size(); ++i)
        if (pred(seen[i])) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      (void)fixture_.shell().wait_event(std::string(name), seen.size() + 1, std::chrono::milliseconds(200));
    }
  }
  bool wait_state(const std::function<bool(const nlohmann::json&)>& pred, size_t from = 0,
                  std::chrono::seconds bound = std::chrono::seconds(20)) {
    return wait_event("state", pred, from, bound);
  }
  bool wait_peers(size_t n, size_t from = 0) {
    return wait_state(
        [n](const nlohmann::json& s) {
          return s.value("status", "") == "live" && s.contains("peers") && s["peers"].size() == n;
        },
        from);
  }

  // Waits for a figure that changes without an event (a thread's copy),
  // looking again every 20 ms.
  bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      (void)fixture_.shell().wait_event("(no such event)", 1, std::chrono::milliseconds(20));
    }
    return true;
  }

  // The left channel of the output's last `frames` frames.
  std::vector<float> heard(size_t frames) {
    platform::NullStream* out = audio_->stream_of(kOutName);
    if (!out) return {};
    const std::vector<float> samples = out->recorded();
    std::vector<float> left;
    const size_t total = samples.size() / 2;
    for (size_t i = total > frames ? total - frames : 0; i < total; ++i) left.push_back(samples[2 * i]);
    return left;
  }

  hv::testing::BridgeFixture& fixture() { return fixture_; }
  shell::App& app() { return fixture_.app(); }
  const MemberOptions& options() const { return options_; }

 private:
  MemberOptions options_;
  std::shared_ptr<platform::NullAudioHost> audio_;
  hv::testing::BridgeFixture fixture_;
};

using hv::testing::tone_power;

class JoinRoom : public ::testing::Test {
 protected:
  static hv::testing::RelayDoubleOptions room_options() {
    hv::testing::RelayDoubleOptions o;
    o.room = true;
    return o;
  }
  std::unique_ptr<JoinMember> member(MemberOptions options) {
    return std::make_unique<JoinMember>(ca_, relay_.port(), std::move(options));
  }

  // The relay connections of sessions (not DAW receive links) with client id `cid`.
  std::vector<size_t> session_conns(const std::string& cid) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < relay_.connection_count(); ++i) {
      const auto c = relay_.connection(i);
      const auto mode = c.query.find("mode");
      const auto id = c.query.find("cid");
      if (id != c.query.end() && id->second == cid && (mode == c.query.end() || mode->second != "recv"))
        out.push_back(i);
    }
    return out;
  }
  // Whether connection `conn` received the JSON text `message` (compared as JSON).
  bool received(size_t conn, const nlohmann::json& message) const {
    for (const std::string& t : relay_.connection(conn).texts)
      if (nlohmann::json::parse(t, nullptr, false) == message) return true;
    return false;
  }

  hv::testing::TestCa ca_;
  hv::testing::RelayDouble relay_{ca_, room_options()};
};

}  // namespace hv::commands
