// The editor's one palette of named colours (alpha out of 255).
#pragma once

#include "platform/plugin_gui/geometry.h"

namespace hv::plugin::hui::palette {

using gui::Color;

inline constexpr Color kPage{0x0E, 0x0F, 0x11};
inline constexpr Color kWell{0x13, 0x14, 0x17};
inline constexpr Color kRaised{0x17, 0x18, 0x1C};
inline constexpr Color kHover{0x1C, 0x1D, 0x21};
// Same value as kBorder, so a border drawn on this fill does not show. They are separate names:
// changing one leaves the other as it is.
inline constexpr Color kSurface{0x24, 0x26, 0x2B};
inline constexpr Color kBorder{0x24, 0x26, 0x2B};
inline constexpr Color kRing{0x4A, 0x4E, 0x57};
inline constexpr Color kText{0xEC, 0xED, 0xEF};
inline constexpr Color kSecondary{0xB4, 0xB8, 0xBF};
inline constexpr Color kMuted{0x91, 0x96, 0xA0};
inline constexpr Color kFaint{0x64, 0x69, 0x73};
inline constexpr Color kAccent{0x3A, 0x6A, 0xF0};
inline constexpr Color kAccentHover{0x44, 0x72, 0xF2};
inline constexpr Color kAccentPressed{0x32, 0x60, 0xDD};
inline constexpr Color kGreen{0x63, 0xD6, 0x9B};
inline constexpr Color kAmber{0xE8, 0xB0, 0x4B};
// iconTile recognises this colour by its red, green and blue to choose a reddish tile.
inline constexpr Color kCoral{0xF2, 0x70, 0x6A};
inline constexpr Color kBlue{0xA8, 0xC0, 0xFF};
inline constexpr Color kDeep{0x2E, 0x30, 0x36};

// Replaces the alpha, whatever it was, and does not multiply it: 46 gives about 18 % cover.
inline constexpr Color withAlpha(Color c, uint8_t a) { return {c.r, c.g, c.b, a}; }
// A function despite its name; the argument is the alpha.
inline constexpr Color kWhite(uint8_t a) { return {255, 255, 255, a}; }

}  // namespace hv::plugin::hui::palette
