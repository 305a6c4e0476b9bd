/*
 * Embeds the editor's font files in the binary and lists them as pairs of name and bytes, which
 * layOutEditor loads one by one.
 */
#include "base/embedded_file.h"
#include "plugin/ui/root_view.h"

// CMake passes the paths (HV_FONT_*).
HV_EMBED_FILE(hv_ui_geist_400, HV_FONT_GEIST_400);
HV_EMBED_FILE(hv_ui_geist_500, HV_FONT_GEIST_500);
HV_EMBED_FILE(hv_ui_geist_600, HV_FONT_GEIST_600);
HV_EMBED_FILE(hv_ui_geist_mono_500, HV_FONT_GEIST_MONO_500);
HV_EMBED_FILE(hv_ui_geist_mono_600, HV_FONT_GEIST_MONO_600);
HV_EMBED_FILE(hv_ui_roboto, HV_FONT_ROBOTO);

namespace hv::plugin::hui {

// The names are the ones the drawing calls pass to choose a font, so a renamed entry has to be
// renamed there too.
std::span<const std::pair<std::string_view, std::span<const uint8_t>>> editorFonts() {
  // "geist-head-600" carries the bytes of "geist-600".
  static const std::pair<std::string_view, std::span<const uint8_t>> kFonts[] = {
      {"geist-head-600", HV_EMBEDDED_BYTES(hv_ui_geist_600)},
      {"geist-400", HV_EMBEDDED_BYTES(hv_ui_geist_400)},
      {"geist-500", HV_EMBEDDED_BYTES(hv_ui_geist_500)},
      {"geist-600", HV_EMBEDDED_BYTES(hv_ui_geist_600)},
      {"geist-mono-500", HV_EMBEDDED_BYTES(hv_ui_geist_mono_500)},
      {"geist-mono-600", HV_EMBEDDED_BYTES(hv_ui_geist_mono_600)},
      {"Roboto-Regular", HV_EMBEDDED_BYTES(hv_ui_roboto)},
  };
  // The span only points at the table, which is static so that it outlives the call.
  return kFonts;
}

}  // namespace hv::plugin::hui
