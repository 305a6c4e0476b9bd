// Pinned sessions: the file "e2e-pins.json" in the per-user data folder
// remembers which sessions were once seen verified end to end, so that one
// protected before can be told apart from one that never was. One compact JSON
// object from session id to the Unix second it was first recorded, keys in
// byte order; at most 2000 entries; rewritten through "e2e-pins.tmp" and a
// replacing rename, so a reader sees the old or the new file. Every user loads
// it afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv::e2e {

inline constexpr const char* kPinsFile = "e2e-pins.json";
inline constexpr const char* kPinsTempFile = "e2e-pins.tmp";
inline constexpr size_t kPinsMaxEntries = 2000;
inline constexpr size_t kPinsMaxIdLen = 32;
inline constexpr size_t kPinsMaxFileLen = 262143;

struct SessionPins {
  std::filesystem::path path;  // of "e2e-pins.json"
  std::map<std::string, uint64_t> entries;
  bool contains(std::string_view session_id) const { return entries.find(std::string(session_id)) != entries.end(); }
};

// Reads the file in `data_dir`; a missing, oversized or malformed file gives
// an empty map. Never fails.
SessionPins e2e_pins_load(const std::filesystem::path& data_dir);
// Records a new session (ids over 32 bytes are not recorded), evicts the
// oldest entries past 2000 and rewrites the file. Write failures are ignored
// and leave the old file in place.
void e2e_pins_remember(SessionPins& pins, std::string_view session_id, uint64_t now_s);

// The lenient reader of the file's text; nullopt for anything but one JSON
// object of unsigned 64-bit integers.
std::optional<std::map<std::string, uint64_t>> e2e_pins_parse(std::string_view text);
// The compact text the file is written in.
std::string e2e_pins_serialize(const std::map<std::string, uint64_t>& entries);

}  // namespace hv::e2e
