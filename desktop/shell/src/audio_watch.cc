/*
 * Watches the audio devices of a voice session and reopens them when there is a reason to. A
 * thread runs audio_watch_round after each two-second sleep: check_devices gathers the state of
 * the current voice audio, and if that yields a reason and AudioReopenPacing says it is due,
 * reopen stops the old audio and starts a new one. The thread ends once its session is gone,
 * replaced or stopped. The voice audio sits in app.voice, which other threads also change, so it
 * is looked at and replaced under that slot's lock. Two commands report the open devices and those
 * on offer.
 */
#include "desktop/shell/audio_watch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/audio/audio_devices.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/service/calls/audio_device_event.h"
#include "desktop/session/session.h"
#include "desktop/session/ui_state.h"
#include "desktop/session/voice.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kRound = 2s;
// Serves both as the longest pause between reopenings and as the quiet time after which the pauses
// start short again.
constexpr auto kCalmAfter = 60s;

// A stamp of 0 means nothing has been recorded yet. A stamp can be newer than now_ms, as the
// caller reads the clock before the stamps; the result is then 0, where an unsigned subtraction
// would wrap to a huge age.
std::optional<uint64_t> since(uint64_t now_ms, uint64_t stamp_ms) {
  if (stamp_ms == 0) return std::nullopt;
  return now_ms > stamp_ms ? now_ms - stamp_ms : 0;
}

std::optional<std::string> default_name(platform::AudioHost& host, platform::AudioDirection direction) {
  auto device = host.default_device(direction);
  if (!device) return std::nullopt;
  return device->name();
}

// True when the chosen device is present again while another one is open in its place. An empty
// wanted name means no device was chosen, so there is none to return to. The cheap comparisons
// come before the device lookup.
bool back(platform::AudioHost* host, platform::AudioDirection direction, const std::string& wanted,
          const std::string& opened) {
  return host && !wanted.empty() && wanted != opened && audio::audio_device_present(*host, direction, wanted);
}

// The reason to reopen the running voice audio, if any.
std::optional<std::string> check_devices(App& app, const std::string& mic, const std::string& output) {
  platform::AudioHost* host = app.ports.audio.get();
  return app.voice.with([&](const std::shared_ptr<audio::VoiceAudio>& voice) -> std::optional<std::string> {
    if (!voice) return std::nullopt;
    service::AudioDeviceCheck c;
    c.wanted_output = output;
    c.opened_output = voice->output;
    c.wanted_mic = mic;
    c.opened_mic = voice->mic;
    // The system default matters only when the user chose no device; otherwise the field stays
    // unset.
    if (host && output.empty()) c.default_output = default_name(*host, platform::AudioDirection::kOutput);
    if (host && mic.empty()) c.default_mic = default_name(*host, platform::AudioDirection::kInput);
    if (voice->heartbeat) {
      const uint64_t now = audio::heartbeat_now_ms();
      c.since_output_ms = since(now, voice->heartbeat->last_render_ms.load(std::memory_order_relaxed));
      c.since_input_ms = since(now, voice->heartbeat->last_capture_ms.load(std::memory_order_relaxed));
      c.device_error = voice->heartbeat->device_lost.load(std::memory_order_relaxed);
    }
    c.output_back = back(host, platform::AudioDirection::kOutput, output, voice->output);
    c.mic_back = back(host, platform::AudioDirection::kInput, mic, voice->mic);
    return service::audio_device_event_text(c);
  });
}

void reopen(App& app, const std::shared_ptr<session::Session>& s, const std::string& reason, const std::string& mic,
            const std::string& output) {
  log_info(kLogTarget, "audio devices reopened: {}", reason);
  session::session_log_event(*s, "audio_reopen", reason);
  std::shared_ptr<audio::VoiceAudio> old = app.voice.take();
  old.reset();  // stops the engine and waits for "hv-voice", outside every lock
  app.voice.with([&](std::shared_ptr<audio::VoiceAudio>& slot) {
    // The slot was unlocked while the old audio stopped, so things may have moved on. Nothing is
    // started if the session was replaced or if another thread, such as voice_restart_thread, has
    // already filled the slot.
    const bool still_ours = app.session.with([&](const std::shared_ptr<session::Session>& current) { return current == s; });
    if (!still_ours || slot || !app.ports.audio) return;
    auto started = audio::voice_audio_start(app.ports.audio, session::session_voice(s), mic, output,
                                            {.talk_duck_db = app.talk_duck_db});
    if (started) slot = std::move(*started);
  });
}

}  // namespace

bool AudioReopenPacing::due(Clock::TimePoint now) {
  if (!last) return true;
  const auto t = std::chrono::duration_cast<std::chrono::seconds>(now - *last);
  // The pause doubles with in_row: 2, 4, 8, 16 and 32 seconds for 0 to 4, and for 5 the 64 is cut
  // to 60. The inner min also bounds the shift.
  const auto pause = std::min<std::chrono::seconds>(std::chrono::seconds(2 << std::min<uint32_t>(in_row, 5)), kCalmAfter);
  if (t < pause) return false;
  // Once the pause has reached a minute it stays there while the trouble
  // goes on; only a quiet minute (quiet()) or a late first sign starts over.
  constexpr uint32_t kLongest = 5;
  // Example: with in_row 1 the pause is 4 seconds, so a new sign after 10 seconds makes it 2, and
  // one after 70 seconds makes it 0. At 5 a due reopening is at least 60 seconds late by itself,
  // so that alone must not reset the count.
  in_row = t < kCalmAfter || in_row >= kLongest ? std::min(in_row + 1, kLongest) : 0;
  return true;
}

void AudioReopenPacing::quiet(Clock::TimePoint now) {
  if (last && now - *last >= kCalmAfter) in_row = 0;
}

bool audio_watch_round(App& app, const std::weak_ptr<session::Session>& session, AudioReopenPacing& pacing) {
  // The session is held only for this round, so the watch does not keep it alive between rounds.
  std::shared_ptr<session::Session> s = session.lock();
  if (!s) return false;
  if (app.session.get() != s) return false;
  if (session::session_snapshot(*s).status == "stopped") return false;
  const Settings settings = app.settings.get();
  const std::optional<std::string> reason = check_devices(app, settings.mic, settings.output);
  const Clock::TimePoint now = app.ports.clock->now();
  if (!reason) {
    pacing.quiet(now);
    return true;
  }
  if (!pacing.due(now)) return true;
  reopen(app, s, *reason, settings.mic, settings.output);
  // The clock is read again because reopen can take a while; the next pause should not include
  // that time.
  pacing.done(app.ports.clock->now());
  return true;
}

void audio_reopen_thread(App& app, std::weak_ptr<session::Session> session, std::stop_token stop) {
  AudioReopenPacing pacing;
  do {
    // Sleeping comes first, so newly started audio has one round to settle before it is judged.
    app.ports.sleep(kRound);
  } while (!stop.stop_requested() && audio_watch_round(app, session, pacing));
}

void audio_watch_start(App& app, std::weak_ptr<session::Session> session) {
  // Not started: no watch for this session.
  (void)app.threads.spawn("hv-audio-watch", [&app, session = std::move(session)](std::stop_token stop) {
    audio_reopen_thread(app, session, stop);
  });
}

nlohmann::json cmd_audio_status(App& app) {
  return app.voice.with([](const std::shared_ptr<audio::VoiceAudio>& voice) {
    // Without voice audio the reply has just these four keys; the out_* details and bt_mono are
    // absent.
    if (!voice) return nlohmann::json{{"mic", ""}, {"output", ""}, {"mic_missing", false}, {"out_missing", false}};
    return nlohmann::json{{"mic", voice->mic},
                          {"output", voice->output},
                          {"mic_missing", voice->mic_missing},
                          {"out_missing", voice->out_missing},
                          {"out_channels", voice->out_channels},
                          {"out_rate", voice->out_rate},
                          {"out_bluetooth", voice->out_bluetooth},
                          {"bt_mono", voice->bt_mono}};
  });
}

nlohmann::json cmd_audio_devices(App& app) {
  audio::AudioDeviceNames names;
  if (app.ports.audio) names = audio::audio_device_names(*app.ports.audio);
  return nlohmann::json{{"inputs", names.inputs}, {"outputs", names.outputs}};
}

}  // namespace hv::shell
