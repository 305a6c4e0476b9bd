// The free fonts built into the kit (DejaVu, from Debian's fonts-dejavu-core;
// its licence permits embedding): a sans face, its bold and a monospaced
// face, as the bytes FontSet::load takes. Static data, [any].
#pragma once

#include <cstdint>
#include <span>

namespace hv::gui {

std::span<const uint8_t> font_sans();
std::span<const uint8_t> font_sans_bold();
std::span<const uint8_t> font_mono();

}  // namespace hv::gui
