/*
 * Cleans typed search text and percent-encodes text for a query. The result of member_search_text
 * is still unencoded and may hold blanks and non-ASCII letters.
 */
#include "desktop/service/calls/src/handle_query.h"

#include "base/unicode_space.h"
#include "desktop/service/calls/src/char_classes.h"

namespace hv::service {

std::string handle_query_filter(std::string_view text, size_t limit) {
  return keep_leading_chars(text, limit, [](char32_t cp) {
    return cp == ' ' || cp == '-' || cp == '.' || cp == '_' || is_unicode_alnum(cp);
  });
}

std::string query_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, so that a byte above 127 gives table indexes from 0 to 15: "é" (C3 A9) becomes
    // "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string member_search_text(std::string_view text, size_t limit) {
  // Trimmed first, so that at signs behind leading blanks are found: "  @@anna" gives "anna".
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return handle_query_filter(text, limit);
}

}  // namespace hv::service
