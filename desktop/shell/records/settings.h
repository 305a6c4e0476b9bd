// The user's settings: the Settings record with its defaults, its JSON reader
// (on the strict reader of base/json_reader.h), the JSON object of the
// settings page and the settings file's pretty text. Pure functions; [any].
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/records/quality.h"

namespace hv::shell {

using Quality = records::Quality;

inline constexpr const char* kSettingsFile = "settings.json";

// Field order is the key order of the JSON forms.
struct Settings {
  std::string mic;     // empty: the system default
  std::string output;  // empty: the system default
  bool aec = true;
  bool ptt = false;
  bool hw_encoder = true;
  Quality quality = Quality::kAuto;
  std::string proxy;  // "http://host:port" or empty
  std::string cid;
  bool low_delay = false;
  bool daw_audio = true;
  float daw_volume = 1.0f;
  uint32_t talk_duck_db = 0;
  std::string camera;
  bool hide_cameras = false;
  bool window_glass = true;
  std::string ptt_key;  // "right_alt", "right_ctrl", "right_cmd", "f13", "f14" or empty
  bool single_keys = true;
  bool veil_on = true;
  std::vector<std::string> veil;  // the defaults in settings_default()
  bool share_frame = true;
  uint32_t text_size = 100;
  bool ctl_marker = false;
  bool join_sound = true;
  bool chat_alerts = true;
  bool diag_upload = true;
  bool fast_path = true;
  bool operator==(const Settings&) const = default;
};

Settings settings_default();

// Reads a settings document: one object; its keys of the table take their
// fields (each with its JSON type; null never), other keys are skipped with
// whatever they hold, absent keys keep their defaults. Fails on anything
// else: another value, a table key given twice, a wrong type, an integer
// out of 0..4294967295 or written as a fraction, an unknown quality word,
// trailing text, nesting deeper than 128. Values are taken as they are.
Result<Settings, std::string> settings_from_json(std::string_view text);

// The 26 members in field order; "daw_volume" widened to a double.
nlohmann::ordered_json settings_serialize(const Settings& s);
// The file's text: the same object pretty-printed with a 2-space indent,
// "daw_volume" as the shortest decimal of its 32-bit value (null when not
// finite), no line end after the closing brace.
std::string settings_file_text(const Settings& s);

std::string_view quality_serialize(Quality q);
// Exactly one of the five words.
std::optional<Quality> quality_deserialize(std::string_view word);

// A deep copy (the record owns all its texts).
inline Settings settings_clone(const Settings& s) { return s; }

}  // namespace hv::shell
