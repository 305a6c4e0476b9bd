/*
 * Turns "major.minor.patch" text into three numbers and back; parsing is strict, so accepted text
 * prints back the same apart from surrounding space.
 */
#include "desktop/update/version.h"

#include "base/unicode_space.h"

namespace hv::update {

std::optional<Version> version_parse(std::string_view text) {
  text = trim_unicode_space(text);
  uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    const std::string_view piece = i < 2 ? text.substr(0, dot) : text;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    // At most six digits keep v below 1,000,000, so the uint32_t cannot overflow. "0" passes, "01"
    // does not.
    if (piece.empty() || piece.size() > 6 || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    uint32_t v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;  // also refuses a fourth part's "."
      v = v * 10 + uint32_t(c - '0');
    }
    parts[i] = v;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string version_text(const Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace hv::update
