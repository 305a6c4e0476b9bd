// One remote-control input event, as the controller sent it and an injector
// replays it: pointer moves and buttons in shared-area positions, wheel
// turns, keys by USB HID usage, typed text and a release of all held input.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace hv::records {

struct InputMove {
  uint16_t x = 0, y = 0;  // 0..65535 across the shared area
  bool operator==(const InputMove&) const = default;
};
struct InputButton {
  uint8_t button = 0;  // 0..4
  bool down = false;
  uint16_t x = 0, y = 0;
  bool operator==(const InputButton&) const = default;
};
struct InputWheel {
  int16_t dx = 0, dy = 0;
  bool operator==(const InputWheel&) const = default;
};
struct InputKey {
  uint16_t usage = 0;  // USB HID keyboard usage
  bool down = false;
  bool operator==(const InputKey&) const = default;
};
struct InputText {
  std::string text;  // UTF-8
  bool operator==(const InputText&) const = default;
};
// Let go of every key and button held by remote input.
struct InputRelease {
  bool operator==(const InputRelease&) const = default;
};

using InputEvent = std::variant<InputMove, InputButton, InputWheel, InputKey, InputText, InputRelease>;

}  // namespace hv::records
