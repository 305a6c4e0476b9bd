#include "plugin/ui/root_view.h"

// The assembler copies each font file into read-only data at build time;
// CMake passes the paths (HV_FONT_*) and rebuilds this file when they change.
#define HV_INCBIN(name, file)                                                              \
  __asm__(".section .rodata\n.balign 16\n.globl " #name "_begin\n" #name "_begin:\n.incbin \"" file \
          "\"\n.globl " #name "_end\n" #name "_end:\n.byte 0\n.previous\n")

HV_INCBIN(hv_ui_geist_400, HV_FONT_GEIST_400);
HV_INCBIN(hv_ui_geist_500, HV_FONT_GEIST_500);
HV_INCBIN(hv_ui_geist_600, HV_FONT_GEIST_600);
HV_INCBIN(hv_ui_geist_mono_500, HV_FONT_GEIST_MONO_500);
HV_INCBIN(hv_ui_geist_mono_600, HV_FONT_GEIST_MONO_600);
HV_INCBIN(hv_ui_roboto, HV_FONT_ROBOTO);

extern "C" {
extern const uint8_t hv_ui_geist_400_begin[], hv_ui_geist_400_end[];
extern const uint8_t hv_ui_geist_500_begin[], hv_ui_geist_500_end[];
extern const uint8_t hv_ui_geist_600_begin[], hv_ui_geist_600_end[];
extern const uint8_t hv_ui_geist_mono_500_begin[], hv_ui_geist_mono_500_end[];
extern const uint8_t hv_ui_geist_mono_600_begin[], hv_ui_geist_mono_600_end[];
extern const uint8_t hv_ui_roboto_begin[], hv_ui_roboto_end[];
}

namespace hv::plugin::hui {

std::span<const std::pair<std::string_view, std::span<const uint8_t>>> editorFonts() {
  using Bytes = std::span<const uint8_t>;
  static const std::pair<std::string_view, Bytes> kFonts[] = {
      {"geist-head-600", Bytes(hv_ui_geist_600_begin, hv_ui_geist_600_end)},
      {"geist-400", Bytes(hv_ui_geist_400_begin, hv_ui_geist_400_end)},
      {"geist-500", Bytes(hv_ui_geist_500_begin, hv_ui_geist_500_end)},
      {"geist-600", Bytes(hv_ui_geist_600_begin, hv_ui_geist_600_end)},
      {"geist-mono-500", Bytes(hv_ui_geist_mono_500_begin, hv_ui_geist_mono_500_end)},
      {"geist-mono-600", Bytes(hv_ui_geist_mono_600_begin, hv_ui_geist_mono_600_end)},
      {"Roboto-Regular", Bytes(hv_ui_roboto_begin, hv_ui_roboto_end)},
  };
  return kFonts;
}

}  // namespace hv::plugin::hui
