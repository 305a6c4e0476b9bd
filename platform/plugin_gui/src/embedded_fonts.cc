/*
 * Builds three font files into the binary and hands out their bytes as spans, so loading them
 * needs no font file at run time.
 */
#include "platform/plugin_gui/embedded_fonts.h"

#include "base/embedded_file.h"

// CMake passes the paths (HV_FONT_*).
HV_EMBED_FILE(hv_gui_font_sans, HV_FONT_SANS);
HV_EMBED_FILE(hv_gui_font_sans_bold, HV_FONT_SANS_BOLD);
HV_EMBED_FILE(hv_gui_font_mono, HV_FONT_MONO);

namespace hv::gui {

std::span<const uint8_t> font_sans() { return HV_EMBEDDED_BYTES(hv_gui_font_sans); }
std::span<const uint8_t> font_sans_bold() { return HV_EMBEDDED_BYTES(hv_gui_font_sans_bold); }
std::span<const uint8_t> font_mono() { return HV_EMBEDDED_BYTES(hv_gui_font_mono); }

}  // namespace hv::gui
