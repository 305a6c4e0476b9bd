#include "platform/plugin_gui/embedded_fonts.h"

// The assembler copies each font file into read-only data at build time;
// CMake passes the paths (HV_FONT_*) and rebuilds this file when they change.
#define HV_INCBIN(name, file)                                                              \
  __asm__(".section .rodata\n.balign 16\n.globl " #name "_begin\n" #name "_begin:\n.incbin \"" file \
          "\"\n.globl " #name "_end\n" #name "_end:\n.byte 0\n.previous\n")

HV_INCBIN(hv_gui_font_sans, HV_FONT_SANS);
HV_INCBIN(hv_gui_font_sans_bold, HV_FONT_SANS_BOLD);
HV_INCBIN(hv_gui_font_mono, HV_FONT_MONO);

extern "C" {
extern const uint8_t hv_gui_font_sans_begin[], hv_gui_font_sans_end[];
extern const uint8_t hv_gui_font_sans_bold_begin[], hv_gui_font_sans_bold_end[];
extern const uint8_t hv_gui_font_mono_begin[], hv_gui_font_mono_end[];
}

namespace hv::gui {

std::span<const uint8_t> font_sans() { return {hv_gui_font_sans_begin, hv_gui_font_sans_end}; }
std::span<const uint8_t> font_sans_bold() { return {hv_gui_font_sans_bold_begin, hv_gui_font_sans_bold_end}; }
std::span<const uint8_t> font_mono() { return {hv_gui_font_mono_begin, hv_gui_font_mono_end}; }

}  // namespace hv::gui
