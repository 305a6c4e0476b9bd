/*
 * Reads and changes the user's settings and carries changes over to whatever is running.
 * apply_settings works on a copy: it takes the keys it knows from a JSON object, hands some values
 * to the live session, voice audio, veil rules or window as it goes, then stores the copy and
 * writes the file. Keys that are absent or of the wrong kind leave their setting as it was. A
 * change of microphone or output is passed to voice_restart_thread on a thread of its own, since
 * stopping the old audio has to wait.
 */
#include "desktop/shell/apply_settings.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "base/env.h"
#include "base/file_io.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/talk_duck.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/session/voice.h"
#include "desktop/shell/main_window.h"
#include "desktop/shell/session_translation.h"
#include "desktop/video/veil.h"

namespace hv::shell {
namespace {

using Kind = JsonValue::Kind;

constexpr size_t kMaxDeviceNameChars = 200;
constexpr size_t kMaxVeilInputs = 400;

// A missing key and a value of another kind both give null, so callers treat bad input as "not
// sent".
const JsonValue* member(const JsonValue& v, std::string_view key, Kind kind) {
  const JsonValue* m = v.find(key);
  return m && m->kind == kind ? m : nullptr;
}

std::string first_chars(const std::string& s, size_t n) { return std::string(utf8_truncate_chars(s, n)); }

// True means the flag was sent, not that it changed: sending the stored value again still returns
// true. Callers that care compare with the old value themselves.
bool take_flag(const JsonValue& v, std::string_view key, bool& field) {
  if (const JsonValue* m = member(v, key, Kind::kBool)) {
    field = m->boolean;
    return true;
  }
  return false;
}

bool is_ptt_key(std::string_view k) {
  return k.empty() || k == "right_alt" || k == "right_cmd" || k == "right_ctrl" || k == "f13" || k == "f14";
}

// Whole, negative and fractional JSON numbers arrive as three kinds, so 1, -1 and 0.5 each need
// their own case.
std::optional<float> number(const JsonValue& v) {
  switch (v.kind) {
    case Kind::kUnsigned: return static_cast<float>(v.unsigned_value);
    case Kind::kNegative: return static_cast<float>(v.negative_value);
    case Kind::kFloat: return static_cast<float>(v.float_value);
    default: return std::nullopt;
  }
}

}  // namespace

void settings_file_io(App& app) {
  // The settings are read back from the app, so a change must be stored there before this call.
  // Errors in creating the directory or writing the file are not reported.
  const Settings copy = app.settings.get();
  const std::filesystem::path dir = app_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  (void)write_file_atomic(dir / kSettingsFile, settings_file_text(copy));
}

bool proxy_acceptable(std::string_view proxy) {
  // Refusing '@' rules out proxies with a user name and password in the URL.
  return proxy.size() >= 7 && proxy.size() <= 199 && proxy.starts_with("http://") &&
         proxy.find(' ') == std::string_view::npos && proxy.find('@') == std::string_view::npos;
}

nlohmann::ordered_json cmd_settings_get(App& app) {
  nlohmann::ordered_json reply = settings_serialize(app.settings.get());
  reply.erase("cid");
  std::optional<bool> english;
  // With no keys port, or a layout that is not known, the keyboard counts as English and the
  // default is "right_alt".
  if (app.ports.keys) english = app.ports.keys()->layout_is_english();
  reply["ptt_default"] = english.value_or(true) ? "right_alt" : "right_ctrl";
  reply["veil_defaults"] = video::veil_default_apps();
  return reply;
}

Status<std::string> apply_settings(App& app, const JsonValue& value) {
  Settings s = app.settings.get();
  const Settings old = s;
  std::shared_ptr<session::Session> running = app.session.get();
  if (value.is_object()) {
    if (const JsonValue* m = member(value, "mic", Kind::kString)) s.mic = first_chars(m->text, kMaxDeviceNameChars);
    if (const JsonValue* m = member(value, "output", Kind::kString))
      s.output = first_chars(m->text, kMaxDeviceNameChars);
    // The names are captured by value because s ends with this call while the thread may still be
    // running. Sending the names already in use restarts nothing.
    if ((s.mic != old.mic || s.output != old.output) && running)
      (void)app.threads.spawn("", [&app, mic = s.mic, output = s.output] { voice_restart_thread(app, mic, output); });

    take_flag(value, "aec", s.aec);
    take_flag(value, "hw_encoder", s.hw_encoder);
    if (const JsonValue* m = member(value, "quality", Kind::kString)) {
      if (auto q = quality_deserialize(m->text)) {
        s.quality = *q;
        if (running) session::session_set_quality(*running, *q);
      }
    }
    if (const JsonValue* m = member(value, "proxy", Kind::kString)) {
      // Trimmed first, so a text of blanks counts as empty, which is accepted and clears the
      // proxy. A refusal ends the call before the settings are stored or the file is written.
      const std::string proxy(trim_unicode_space(m->text));
      if (!proxy.empty() && !proxy_acceptable(proxy)) return std::string(kProxyRefused);
      s.proxy = proxy;
    }
    if (take_flag(value, "fast_path", s.fast_path) && running) session::session_set_fast_path(*running, s.fast_path);
    if (const JsonValue* m = member(value, "talk_duck_db", Kind::kUnsigned)) {
      // The cast alone would wrap a number above 32 bits, turning 4294967296 into 0, so such
      // values become 18 instead.
      s.talk_duck_db = m->unsigned_value > 0xFFFFFFFFu ? 18 : audio::talk_duck_snap_db(static_cast<uint32_t>(m->unsigned_value));
      app.talk_duck_db->store(s.talk_duck_db);
    }
    if (take_flag(value, "low_delay", s.low_delay) && running) session::session_set_low_delay(*running, s.low_delay);
    if (take_flag(value, "daw_audio", s.daw_audio) && running) {
      if (auto daw = session::session_daw_link(*running)) daw->set_playback(s.daw_audio);
      session::session_publish_state(*running);
    }
    if (const JsonValue* m = value.find("daw_volume")) {
      if (auto v = number(*m)) {
        // Out-of-range volumes are pulled to the nearest end: 3 becomes 2.0 and -1 becomes 0.0.
        s.daw_volume = std::clamp(*v, 0.0f, 2.0f);
        if (running)
          if (auto daw = session::session_daw_link(*running)) daw->set_volume(s.daw_volume);
      }
    }
    if (const JsonValue* m = member(value, "camera", Kind::kString))
      s.camera = first_chars(m->text, kMaxDeviceNameChars);
    take_flag(value, "hide_cameras", s.hide_cameras);
    // A name that is_ptt_key does not know is ignored without an error and the old key stays.
    if (const JsonValue* m = member(value, "ptt_key", Kind::kString); m && is_ptt_key(m->text)) s.ptt_key = m->text;
    take_flag(value, "single_keys", s.single_keys);
    // These flags are just stored; nothing running has to be told here.
    for (auto [key, field] : {std::pair{"share_frame", &Settings::share_frame}, std::pair{"ctl_marker", &Settings::ctl_marker},
                              std::pair{"join_sound", &Settings::join_sound}, std::pair{"chat_alerts", &Settings::chat_alerts},
                              std::pair{"diag_upload", &Settings::diag_upload}}) {
      take_flag(value, key, s.*field);
    }
    const bool veil_on_taken = take_flag(value, "veil_on", s.veil_on);
    bool veil_taken = false;
    if (const JsonValue* m = member(value, "veil", Kind::kArray)) {
      std::vector<std::string> names;
      for (const JsonValue& item : m->items) {
        // Counts the names taken, so items that are not strings do not use up the limit. Names
        // past the 400th are dropped.
        if (names.size() == kMaxVeilInputs) break;
        if (item.kind == Kind::kString) names.push_back(item.text);
      }
      s.veil = video::veil_rules_from_names(names);
      veil_taken = true;
    }
    // Decided after both keys are read, so a call that changes both sets the rules once. Turning
    // the veil off hands over an empty list but keeps s.veil, so the names are still there when it
    // is turned on again.
    if ((veil_on_taken && s.veil_on != old.veil_on) || (veil_taken && s.veil != old.veil))
      app.veil_rules.set(s.veil_on ? s.veil : std::vector<std::string>{});
    if (const JsonValue* m = member(value, "window_glass", Kind::kBool); m && m->boolean != s.window_glass) {
      s.window_glass = m->boolean;
      if (auto shell = app.handle())
        (void)apply_window_glass(*shell, s.window_glass);
    }
    if (const JsonValue* m = member(value, "ptt", Kind::kBool); m && m->boolean != s.ptt) {
      s.ptt = m->boolean;
      if (running) session::session_set_ptt(*running, s.ptt);
    }
  }
  app.settings.set(std::move(s));
  settings_file_io(app);
  return {};
}

void voice_restart_thread(App& app, std::string mic, std::string output) {
  // Taking the pointer out first empties the slot, so the old audio is stopped without the slot's
  // lock held. The session is read only after that wait, so one that ended meanwhile gets no new
  // audio.
  std::shared_ptr<audio::VoiceAudio> old = app.voice.take();
  old.reset();  // stops the engine and waits for "hv-voice"
  std::shared_ptr<session::Session> running = app.session.get();
  if (!running || !app.ports.audio) return;
  auto started = audio::voice_audio_start(app.ports.audio, session::session_voice(running), mic, output,
                                          {.talk_duck_db = app.talk_duck_db});
  std::shared_ptr<audio::VoiceAudio> fresh;
  if (started) fresh = std::move(*started);
  app.voice.with([&](std::shared_ptr<audio::VoiceAudio>& slot) {
    slot.reset();  // one stored meanwhile by another restart is stopped here
    slot = std::move(fresh);
  });
}

}  // namespace hv::shell
