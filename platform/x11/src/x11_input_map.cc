/*
 * Turns remote pointer, key, text and wheel input into the numbers X11 uses. Key lookups go
 * through a table built at compile time from HID usage to Linux input code, and the X offset is
 * added last; buttons and key symbols need no state. Only the wheel conversion keeps something
 * between calls, the partial click of each axis, so one object has to see the turns in order.
 */
#include "platform/x11/src/x11_input_map.h"

#include <linux/input-event-codes.h>

#include <array>

namespace hv::platform {
namespace {

// USB HID keyboard usages 0x00..0xE7 to Linux input codes; 0 where the
// usage has no key (below 0x04, non-US hash 0x32, 0x66, 0x67, 0x74..0xDF).
constexpr std::array<uint16_t, 0xE8> make_usage_table() {
  std::array<uint16_t, 0xE8> t{};
  constexpr uint16_t letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                    KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                    KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  // Linux numbers letters by keyboard row, not by alphabet, so they are listed one by one.
  for (int i = 0; i < 26; ++i) t[0x04 + i] = letters[i];
  // KEY_1 to KEY_9 are consecutive; HID puts 0 after 9, so it is set apart.
  for (int i = 0; i < 9; ++i) t[0x1E + i] = uint16_t(KEY_1 + i);
  t[0x27] = KEY_0;
  t[0x28] = KEY_ENTER;
  t[0x29] = KEY_ESC;
  t[0x2A] = KEY_BACKSPACE;
  t[0x2B] = KEY_TAB;
  t[0x2C] = KEY_SPACE;
  t[0x2D] = KEY_MINUS;
  t[0x2E] = KEY_EQUAL;
  t[0x2F] = KEY_LEFTBRACE;
  t[0x30] = KEY_RIGHTBRACE;
  t[0x31] = KEY_BACKSLASH;
  t[0x33] = KEY_SEMICOLON;
  t[0x34] = KEY_APOSTROPHE;
  t[0x35] = KEY_GRAVE;
  t[0x36] = KEY_COMMA;
  t[0x37] = KEY_DOT;
  t[0x38] = KEY_SLASH;
  t[0x39] = KEY_CAPSLOCK;
  // Only F1 to F10 are consecutive in Linux; F11 and F12 have codes further up.
  for (int i = 0; i < 10; ++i) t[0x3A + i] = uint16_t(KEY_F1 + i);
  t[0x44] = KEY_F11;
  t[0x45] = KEY_F12;
  t[0x46] = KEY_SYSRQ;  // Print Screen
  t[0x47] = KEY_SCROLLLOCK;
  t[0x48] = KEY_PAUSE;
  t[0x49] = KEY_INSERT;
  t[0x4A] = KEY_HOME;
  t[0x4B] = KEY_PAGEUP;
  t[0x4C] = KEY_DELETE;
  t[0x4D] = KEY_END;
  t[0x4E] = KEY_PAGEDOWN;
  t[0x4F] = KEY_RIGHT;
  t[0x50] = KEY_LEFT;
  t[0x51] = KEY_DOWN;
  t[0x52] = KEY_UP;
  t[0x53] = KEY_NUMLOCK;
  t[0x54] = KEY_KPSLASH;
  t[0x55] = KEY_KPASTERISK;
  t[0x56] = KEY_KPMINUS;
  t[0x57] = KEY_KPPLUS;
  t[0x58] = KEY_KPENTER;
  constexpr uint16_t keypad[9] = {KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
  for (int i = 0; i < 9; ++i) t[0x59 + i] = keypad[i];
  t[0x62] = KEY_KP0;
  t[0x63] = KEY_KPDOT;
  t[0x64] = KEY_102ND;    // non-US backslash
  t[0x65] = KEY_COMPOSE;  // Application (menu)
  for (int i = 0; i < 12; ++i) t[0x68 + i] = uint16_t(KEY_F13 + i);
  t[0xE0] = KEY_LEFTCTRL;
  t[0xE1] = KEY_LEFTSHIFT;
  t[0xE2] = KEY_LEFTALT;
  t[0xE3] = KEY_LEFTMETA;
  t[0xE4] = KEY_RIGHTCTRL;
  t[0xE5] = KEY_RIGHTSHIFT;
  t[0xE6] = KEY_RIGHTALT;
  t[0xE7] = KEY_RIGHTMETA;
  return t;
}

constexpr auto kUsageToLinux = make_usage_table();
// X key codes are one byte; evdev codes sit 8 above the kernel's.
constexpr int kEvdevOffset = 8;
// KEY_F24 (194) is the largest code in the table and gives 202, so the cast to one byte in
// x11_key_code loses nothing.
static_assert(KEY_F24 + kEvdevOffset <= 255);

}  // namespace

std::optional<uint8_t> x11_button(uint8_t remote_button) {
  // X numbers middle 2 and right 3, and 4 to 7 are wheel clicks, so the extra buttons start at 8.
  constexpr uint8_t kButtons[] = {1, 3, 2, 8, 9};
  if (remote_button >= std::size(kButtons)) return std::nullopt;
  return kButtons[remote_button];
}

std::optional<uint8_t> x11_key_code(uint16_t usage) {
  // The range check has to come before the lookup. Usage 0x04 finds KEY_A (30) and gives 38.
  if (usage >= kUsageToLinux.size() || kUsageToLinux[usage] == 0) return std::nullopt;
  return uint8_t(kUsageToLinux[usage] + kEvdevOffset);
}

uint32_t keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return uint32_t(cp);
  return 0x01000000u + uint32_t(cp);
}

WheelClicks::Turn WheelClicks::add(int16_t dx, int16_t dy) {
  // Works on one axis through its remainder: 60 gives no click and keeps 60, the next 60 makes 120
  // and one click; -240 gives two clicks of the negative button.
  auto clicks = [](int32_t& left_over, int32_t data, uint8_t positive, uint8_t negative) {
    left_over += data;
    const int32_t n = left_over / 120;  // towards zero: a partial click stays
    left_over -= n * 120;
    if (n == 0) return Clicks{};
    return Clicks{n > 0 ? positive : negative, n > 0 ? int(n) : int(-n)};
  };
  Turn t;
  t.vertical = clicks(vertical_, dy, 4, 5);
  t.horizontal = clicks(horizontal_, -int32_t(dx), 7, 6);
  return t;
}

}  // namespace hv::platform
