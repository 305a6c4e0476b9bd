/*
 * Keeps a small JSON object on disk that records which permissions were asked for and whether the
 * introduction was finished, and joins it with live consent states for the interface. A change
 * reads the whole object, alters one key and writes it all back, so the other keys survive.
 */
#include "desktop/shell/permission_state.h"

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/random.h"

namespace hv::shell {
namespace {

using nlohmann::json;

constexpr size_t kMaxPermStateLen = 64 * 1024;

// Drawn once per run at first use; it only tells runs apart.
uint64_t run_id() {
  static const uint64_t id = SystemRandom::instance().next_u64();
  return id;
}

// Best effort: errors from creating the directory and from the write are both dropped, so callers
// are not told when a change was not kept.
void perm_state_write(const json& state) {
  std::error_code ec;
  std::filesystem::create_directories(perm_state_path().parent_path(), ec);
  (void)write_file_atomic(perm_state_path(), json_compact(state));
}

const char* state_word(video::PrivacyConsent c) {
  switch (c) {
    case video::PrivacyConsent::kGranted: return "granted";
    case video::PrivacyConsent::kNotDetermined: return "not_yet";
    case video::PrivacyConsent::kDenied: return "denied";
    case video::PrivacyConsent::kNotNeeded: return "not_needed";
  }
  return "granted";
}

// Covers the same cases as state_word, in the spelling used by cmd_perm_diagnostics; the
// permission rows use state_word.
const char* state_name(video::PrivacyConsent c) {
  switch (c) {
    case video::PrivacyConsent::kGranted: return "Granted";
    case video::PrivacyConsent::kNotDetermined: return "NotDetermined";
    case video::PrivacyConsent::kDenied: return "Denied";
    case video::PrivacyConsent::kNotNeeded: return "NotNeeded";
  }
  return "Granted";
}

}  // namespace

std::filesystem::path perm_state_path() { return app_data_dir() / "perm-state.json"; }

// A file that cannot be read or parsed, or whose top level is not an object, counts as an empty
// object, so callers can look up and set keys at once.
json perm_state_read() {
  auto text = read_file(perm_state_path(), kMaxPermStateLen);
  if (!text) return json::object();
  auto doc = json_parse(*text);
  if (!doc || !doc->is_object()) return json::object();
  return std::move(*doc);
}

std::map<std::string, std::string> perm_state_asked() {
  const json state = perm_state_read();
  std::map<std::string, std::string> out;
  auto it = state.find("asked");
  if (it == state.end() || !it->is_object()) return out;
  for (const auto& [kind, id] : it->items()) {
    // Other value types are skipped, since get<std::string> throws on them.
    if (id.is_string()) out[kind] = id.get<std::string>();
  }
  return out;
}

void perm_state_mark_asked(std::string_view kind) {
  json state = perm_state_read();
  // An "asked" of another type is replaced by a fresh object, because indexing a number or a
  // string by key throws.
  json asked = state.contains("asked") && state["asked"].is_object() ? state["asked"] : json::object();
  asked[std::string(kind)] = std::to_string(run_id());
  state["asked"] = std::move(asked);
  perm_state_write(state);
}

// The consent source is asked about "webcam" while the row's id is "camera". The screen and
// control rows are fixed and consult no source.
json cmd_permission_rows(const ConsentSource& consent) {
  const video::ConsentStatus mic = consent("microphone");
  const video::ConsentStatus cam = consent("webcam");
  const json state = perm_state_read();
  // The type is tested before get<bool>, which throws on other types: "intro": 1 reads as false.
  const bool intro = state.contains("intro") && state["intro"].is_boolean() && state["intro"].get<bool>();
  return json{{"intro_done", intro},
              {"platform", "windows"},
              {"rows",
               {{{"id", "microphone"}, {"state", state_word(mic.state)}, {"note", mic.note}},
                {{"id", "camera"}, {"state", state_word(cam.state)}, {"note", cam.note}},
                {{"id", "screen"}, {"state", "not_needed"}, {"note", ""}},
                {{"id", "control"}, {"state", "not_needed"}, {"note", ""}}}}};
}

// Ids other than these four are ignored, which keeps stray keys out of the file.
void cmd_permission_request(std::string_view id) {
  if (id == "camera" || id == "screen" || id == "control" || id == "microphone") perm_state_mark_asked(id);
}

// Camera and microphone go to `open` and leave the file alone. Screen and control are only marked
// as asked, with "accessibility" filed under "control".
void cmd_open_permission_settings(std::string_view kind, const SettingsOpener& open) {
  if (kind == "camera" || kind == "microphone") {
    open(kind);
  } else if (kind == "screen" || kind == "control") {
    perm_state_mark_asked(kind);
  } else if (kind == "accessibility") {
    perm_state_mark_asked("control");
  }
}

void cmd_permission_intro_done() {
  json state = perm_state_read();
  state["intro"] = true;
  perm_state_write(state);
}

Status<std::string> cmd_reset_screen_permission() { return std::string("Only needed on macOS"); }

json cmd_perm_diagnostics(const ConsentSource& consent) {
  const video::ConsentStatus mic = consent("microphone");
  const video::ConsentStatus cam = consent("webcam");
  std::error_code ec;
  // This overload reports failure through `ec` instead of throwing, and "exe" is then empty.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return json{{"exe", ec ? std::string() : exe.string()},
              {"microphone", state_name(mic.state)},
              {"camera", state_name(cam.state)},
              {"mic_note", mic.note},
              {"cam_note", cam.note}};
}

}  // namespace hv::shell
