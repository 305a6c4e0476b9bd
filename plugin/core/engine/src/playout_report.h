// "plugin-playout.json": how late this plug-in plays the session's stream,
// written once a second while it plays, for the desktop program in the same
// per-user data folder. [engine]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace hv::plugin {

inline constexpr const char* kPlayoutReportName = "plugin-playout.json";

// The audio waiting in the receive ring and in the jitter buffer, plus one host block.
double playoutDelayMs(size_t ringFloats, double bufferMs, int blockFrames48k);
// {"delayMs":..,"sid":..,"ts":..}, no white space, no line end.
std::string playoutReportText(double delayMs, const std::string& sessionId, uint64_t unixMs);
// Makes `folder` (0700) when missing, writes "<name>.tmp" without following a
// link there (0600) and renames it over the file. False when any step failed.
bool writePlayoutReport(const std::filesystem::path& folder, const std::string& text);

}  // namespace hv::plugin
