// The translator's configuration and the payloads of the three translation
// events: "tr_line" (one subtitle line), "tr_status" (the translator's
// state) and "tr_pack" (language-pack download progress). Pure data and
// functions, [any] thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/translate/rules/tr_settings.h"

namespace hv::translate {

enum class TrMode : uint8_t { kOff = 0, kSubtitles = 1, kVoice = 2 };

// What a running translator is told of the member's settings.
struct TrConfig {
  std::string to_lang = "ru";
  std::string my_lang = "en";
  float voice_gain = 1.0f;
  bool server = false;
  bool share_speech = true;
  bool classic_asr = false;
  TrMode mode = TrMode::kOff;
  bool operator==(const TrConfig&) const = default;
};

// The stored settings as a translator takes them: unknown words fall back
// ("ru" and "en", not classic, off), the gain is held to 0..2 (NaN gives 0),
// and the session's server choice, when set, overrides the stored quality.
TrConfig translator_config(const TrSettings& settings, std::optional<bool> server_override);

// The stored settings file text: pretty, two-space indent, fields in order.
std::string tr_settings_write(const TrSettings& settings);

struct TrLine {
  uint32_t peer = 0;
  uint32_t seq = 0;
  std::string orig;
  std::string orig_lang;
  std::string text;
  std::string lang;
  bool fin = false;
  std::string via;
  bool check = false;
  bool spoken = false;
  bool skipped = false;
  bool operator==(const TrLine&) const = default;
};

struct TrStatus {
  std::string engine;
  bool voice = false;
  bool strained = false;
  bool server_on = false;
  std::vector<uint32_t> server_peers;
  std::vector<uint32_t> capable_peers;
  std::string note;
  std::string asr;
  bool asr_fallback = false;
  bool operator==(const TrStatus&) const = default;
};

// Compact JSON objects with the keys in field order.
std::string tr_line_json(const TrLine& line);
std::string tr_status_json(const TrStatus& status);

// Language-pack download progress.
struct TrPackFetching {
  uint64_t fetched = 0;  // bytes
  uint64_t total = 0;    // bytes
};
struct TrPackDone {};
struct TrPackFailed {
  std::string error;
};
using TrPackProgress = std::variant<TrPackFetching, TrPackDone, TrPackFailed>;

// {"mb","total_mb"} (whole megabytes, rounded down), {"done":true} or {"error":text}.
std::string tr_pack_progress_json(const TrPackProgress& progress);

}  // namespace hv::translate
