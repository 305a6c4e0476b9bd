// Per-element conversions of lists from the interface and the plug-in scan:
// one remote-control input event of the interface into the engine's input
// event, and one installed plug-in copy into its interface object.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/records/input_message.h"

namespace hv::shell {

// One remote-control input event as the interface sends it (absent texts are empty).
struct UiInput {
  std::string k;  // "move", "btn", "key", "wheel", "text", "release"
  uint16_t x = 0, y = 0;
  uint8_t b = 0;
  bool d = false;
  int32_t dx = 0, dy = 0;
  std::string code;
  std::string s;
  bool operator==(const UiInput&) const = default;
};

inline constexpr int32_t kMaxWheel = 3000;
inline constexpr size_t kMaxInputTextChars = 32;

// Move and release always; a button of 0 to 4; a key whose code has a HID
// usage; a wheel with each amount limited to -3000..3000; a non-empty text
// cut to 32 characters. Anything else is dropped (none).
std::optional<records::InputEvent> input_event_from_ui(const UiInput& in);

struct PluginCopy {
  std::string path;
  std::string version;
};
// {"path", "version"}.
nlohmann::ordered_json plugin_copy_item(const PluginCopy& copy);

}  // namespace hv::shell
