// The live-translation settings of the member ("translate.json" in the
// per-user data folder) and the interface's partial change of them. The
// file reader takes values as they stand; which words a change may set is
// the translation command's rule. Pure data and functions, [any] thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::translate {

inline constexpr const char* kTrSettingsFile = "translate.json";

struct TrSettings {
  std::string mode = "off";  // "off", "subtitles", "voice"
  std::string to_lang = "ru";
  std::string quality;  // "server", "device", or empty
  bool share_speech = true;
  std::string my_lang = "en";
  float voice_gain = 1.0f;
  std::string asr = "streaming";  // "classic", "streaming"
  bool operator==(const TrSettings&) const = default;
};

// A change from the interface: none leaves a setting as it is.
struct TrPatch {
  std::optional<std::string> mode;
  std::optional<std::string> to_lang;
  std::optional<std::string> quality;
  std::optional<bool> share_speech;
  std::optional<std::string> my_lang;
  std::optional<float> voice_gain;
  std::optional<std::string> asr;
  // The current session's choice of the service's translation server:
  // none: unchanged; a none inside: cleared; true or false: set.
  std::optional<std::optional<bool>> session_server;
  bool operator==(const TrPatch&) const = default;
};

// Reads the text of "translate.json": one object (or array of the values in
// field order), unknown keys skipped, "session_server" read and ignored,
// only white space after it. A repeated key, a wrong kind (null too) or a
// malformed text fails with the reader's text.
Result<TrSettings, std::string> tr_settings_read(std::string_view text);

// The settings of "translate.json" in `data_dir`; the defaults when the
// file is missing or does not read.
TrSettings translate_settings_load(const std::filesystem::path& data_dir);

}  // namespace hv::translate
