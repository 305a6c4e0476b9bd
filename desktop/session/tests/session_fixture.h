// A session on a scripted relay link and a manual runtime: tests push link
// events, run the due tasks and read the published states and sent messages.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/random.h"
#include "desktop/relay/relay.h"
#include "desktop/session/src/control_request.h"
#include "desktop/session/src/session_impl.h"
#include "testing/session/manual_session_runtime.h"
#include "testing/session/scripted_link.h"

namespace hv::session {

// Records what the session asks of its audio part.
class RecordingAudio : public SessionAudio {
 public:
  void sound_announce(uint32_t peer, bool on, std::string_view, std::string_view) override {
    if (on) {
      sounds.insert(peer);
    } else {
      sounds.erase(peer);
    }
  }
  void sound_receivers_clear() override { sounds.clear(); }
  void sound_receivers_retain(const std::set<uint32_t>& peers) override {
    std::erase_if(sounds, [&](uint32_t p) { return !peers.contains(p); });
  }
  void voice_state_reset(uint32_t peer) override { voice_resets.push_back(peer); }
  std::map<uint32_t, float> voice_levels() override { return levels; }
  // The real mix runs on the fixture's clock: its thread must end with the session.
  void program_stop() override {
    program_stopped = true;
    SessionAudio::program_stop();
  }
  void program_update_inputs(const ProgramInputs& inputs) override { program_inputs.push_back(inputs); }
  bool program_wants_relay_copy() override { return wants_relay_copy; }
  std::shared_ptr<audio::SoundBlockSink> program_relay_copy_input() override { return relay_copy_input; }

  std::vector<ProgramInputs> program_inputs;
  bool wants_relay_copy = false;
  std::shared_ptr<audio::SoundBlockSink> relay_copy_input;
  std::set<uint32_t> sounds;
  std::vector<uint32_t> voice_resets;
  std::map<uint32_t, float> levels;
  bool program_stopped = false;
};

class SessionTest : public ::testing::Test {
 protected:
  // The scripted link never dials: the runtime's environment allows no address.
  SessionTest()
      : relay_runtime_(rt_.fake_clock(), SystemRandom::instance(), relay::NetEnvironment{}), link_(relay_runtime_) {}

  ~SessionTest() override {
    if (!s_) return;
    audio_->program_stop();
    link_.ended(relay::EndReason::left());
    rt_.advance(std::chrono::milliseconds(60));
    EXPECT_TRUE(session_wait_finished(*s_, std::chrono::seconds(5)));
  }

  void start(JoinConfig config = {}) {
    SessionDeps deps;
    deps.tickets = link_.tickets();
    deps.on_state = [this](const UiState& st) {
      MutexLock lock(states_mu_);
      states_.push_back(st);
    };
    deps.make_audio = [this](const JoinConfig&) -> Result<std::shared_ptr<SessionAudio>, std::string> {
      return std::shared_ptr<SessionAudio>(audio_);
    };
    deps.encoder_factory = encoder_factory_;
    deps.software_encoder = software_encoder_;
    auto r = session_start_on_link(rt_, config, link_.link(), std::move(deps));
    ASSERT_TRUE(r) << r.error();
    s_ = *r;
    link_.take_sent();
  }

  // Pushes a welcome as peer `me` and applies it.
  void welcome(nlohmann::json w) {
    link_.welcome(w);
    pump();
    link_.take_sent();
  }
  void message(nlohmann::json m) {
    link_.message(std::move(m));
    pump();
  }
  // Lets the event task, which polls every 2 ms, take what was pushed.
  void pump() { rt_.advance(std::chrono::milliseconds(2)); }

  UiState last_state() {
    MutexLock lock(states_mu_);
    return states_.empty() ? UiState{} : states_.back();
  }
  size_t num_states() {
    MutexLock lock(states_mu_);
    return states_.size();
  }
  UiState snap() { return session_snapshot(*s_); }
  std::vector<std::string> control() { return link_.take_control(); }
  // For reading fields the state does not show; the tasks run only in run_due.
  RoomState& room() { return s_->room; }

  testing::ManualSessionRuntime rt_;
  relay::RelayRuntime relay_runtime_;
  testing::ScriptedLink link_;
  std::shared_ptr<RecordingAudio> audio_ = std::make_shared<RecordingAudio>();
  video::EncoderFactory encoder_factory_;
  video::SoftwareEncoderMaker software_encoder_;
  std::shared_ptr<Session> s_;
  Mutex states_mu_;
  std::vector<UiState> states_;
};

}  // namespace hv::session
