// How remote-control input becomes X11 input: pointer buttons, wheel
// clicks, key codes and the key symbols typed text goes out as. The key
// codes are the evdev ones every current X server uses: X key code = Linux
// input code + 8. Pure functions and a small value type; [any].
#pragma once

#include <cstdint>
#include <optional>

namespace hv::platform {

// The X button of a remote button (0 left, 1 right, 2 middle, 3 and 4 the
// extra buttons); none for anything else.
std::optional<uint8_t> x11_button(uint8_t remote_button);

// The X key code of a USB HID keyboard usage; none for a usage without a key.
std::optional<uint8_t> x11_key_code(uint16_t usage);

// The key symbol that types `cp` (Latin-1 as itself, the rest as 0x01000000 + cp).
uint32_t keysym_for(char32_t cp);

// Wheel units to X wheel clicks: one click per 120 units of an axis; what
// is left over stays with its axis for the next turn (touchpads send steps
// below 120). Vertical: positive dy goes up (button 4), negative down (5).
// Horizontal: the wheel data is -dx; positive goes right (7), negative left (6).
class WheelClicks {
 public:
  struct Clicks {
    uint8_t button = 0;  // 0 when there is no click
    int count = 0;
    bool operator==(const Clicks&) const = default;
  };
  struct Turn {
    Clicks vertical, horizontal;
    bool operator==(const Turn&) const = default;
  };
  Turn add(int16_t dx, int16_t dy);

 private:
  int32_t vertical_ = 0, horizontal_ = 0;
};

}  // namespace hv::platform
