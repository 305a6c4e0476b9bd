/*
 * Checks the conversions from remote input to X11 numbers: mouse buttons, key codes, key symbols
 * and wheel clicks. The functions are called directly, without a display. Only the wheel has
 * state, so its steps depend on their order.
 */
#include "platform/x11/src/x11_input_map.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

// X counts the middle button as 2 and the right one as 3, so indexes 1 and 2 cross over. The side
// buttons start at 8 because X uses 4 to 7 for the wheel directions.
TEST(X11InputMapTest, ButtonsAndKeyCodes) {
  EXPECT_EQ(x11_button(0), 1);
  EXPECT_EQ(x11_button(1), 3);
  EXPECT_EQ(x11_button(2), 2);
  EXPECT_EQ(x11_button(3), 8);
  EXPECT_EQ(x11_button(4), 9);
  EXPECT_EQ(x11_button(5), std::nullopt);

  // X key codes of a US keyboard on an evdev server, by HID usage.
  const struct {
    uint16_t usage;
    std::optional<uint8_t> code;
  } kCases[] = {
      {0x04, 38},   {0x1D, 52},   {0x1E, 10},   {0x27, 19},   {0x28, 36},   {0x29, 9},    {0x2C, 65},
      {0x31, 51},   {0x38, 61},   {0x3A, 67},   {0x43, 76},   {0x44, 95},   {0x45, 96},   {0x46, 107},
      {0x48, 127},  {0x49, 118},  {0x4F, 114},  {0x50, 113},  {0x51, 116},  {0x52, 111},  {0x53, 77},
      {0x54, 106},  {0x58, 104},  {0x59, 87},   {0x61, 81},   {0x62, 90},   {0x63, 91},   {0x64, 94},
      {0x65, 135},  {0x68, 191},  {0x73, 202},  {0xE0, 37},   {0xE3, 133},  {0xE4, 105},  {0xE6, 108},
      {0xE7, 134},  {0x00, {}},   {0x03, {}},   {0x32, {}},   {0x66, {}},   {0x67, {}},   {0x74, {}},
      {0xDF, {}},   {0xE8, {}},   {0xFFFF, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(x11_key_code(c.usage), c.code) << std::hex << c.usage;
}

TEST(X11InputMapTest, KeysymsOfCodePoints) {
  EXPECT_EQ(keysym_for(U'a'), 0x61u);
  EXPECT_EQ(keysym_for(U'é'), 0xE9u);
  EXPECT_EQ(keysym_for(0xA0), 0xA0u);
  // DEL is a control character between the two printable Latin-1 ranges, so it does not map to
  // itself but takes the Unicode form, 0x1000000 plus the code point.
  EXPECT_EQ(keysym_for(0x7F), 0x100007Fu);
  EXPECT_EQ(keysym_for(U'€'), 0x10020ACu);
  EXPECT_EQ(keysym_for(U'\U0001F600'), 0x101F600u);
}

// One accumulator runs through every step, and 120 units make a click. Vertically 50 gives nothing
// and 70 more makes 120, one click. Later -60 and -120 make -180: one click down, -60 kept. Then
// -3000 makes -3060, which is 25 clicks with -60 kept again.
TEST(X11InputMapTest, WheelClicksPerAxisKeepTheirRemainders) {
  WheelClicks wheel;
  const struct {
    const char* name;
    int16_t dx, dy;
    WheelClicks::Turn want;
  } kSteps[] = {
      {"up", 0, 120, {{4, 1}, {}}},
      {"down twice", 0, -240, {{5, 2}, {}}},
      {"right turn is wheel data -120: left", 120, 0, {{}, {6, 1}}},
      {"left turn goes right", -120, 0, {{}, {7, 1}}},
      {"both axes", -360, 240, {{4, 2}, {7, 3}}},
      {"touchpad step below a click", 0, 50, {}},
      {"horizontal does not take the vertical rest", 100, 0, {}},
      {"the vertical rest completes a click", 0, 70, {{4, 1}, {}}},
      {"the horizontal rest too", 20, 0, {{}, {6, 1}}},
      {"a step back below a click", 0, -60, {}},
      {"one click down, its rest kept", 0, -120, {{5, 1}, {}}},
      {"largest turns", 3000, -3000, {{5, 25}, {6, 25}}},
      {"the kept rest of -60 completes a click", 0, -60, {{5, 1}, {}}},
      {"nothing", 0, 0, {}},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(wheel.add(s.dx, s.dy), s.want);
  }
}

}  // namespace
}  // namespace hv::platform
