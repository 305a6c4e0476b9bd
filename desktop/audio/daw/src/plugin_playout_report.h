// "plugin-playout.json": the DAW plug-in's report, written about once a
// second while it plays the session's stream, of how late its playback is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hv::audio {

inline constexpr const char* kPluginPlayoutFile = "plugin-playout.json";

// The report's "delayMs" when `text` is a JSON object whose "sid" equals
// `session_id`, whose "ts" is a non-negative integer within 3000 ms of
// `now_unix_ms`, and whose "delayMs" is a finite number from 0 to 5000;
// nothing otherwise. Other keys are ignored.
std::optional<double> plugin_playout_parse(std::string_view text, std::string_view session_id,
                                           uint64_t now_unix_ms);

// The report in `dir`: nothing when the file is missing, larger than 4096
// bytes, unreadable or not a valid report.
std::optional<double> plugin_playout_read(const std::filesystem::path& dir, std::string_view session_id,
                                          uint64_t now_unix_ms);

}  // namespace hv::audio
