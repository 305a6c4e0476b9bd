/*
 * Prepares typed text for a member search: member_search_text trims space and leading @ signs,
 * handle_query_filter keeps letters, digits, space and - . _, and query_percent_encode escapes
 * text for a URL.
 */
#include "desktop/service/handle_query.h"

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/service/src/char_classes.h"

namespace hv::service {

std::string handle_query_filter(std::string_view text, size_t limit) {
  std::string out;
  // Counts kept characters, not bytes or skipped ones.
  size_t kept = 0;
  char32_t cp;
  for (size_t pos = 0; pos < text.size() && kept < limit;) {
    const size_t n = utf8_decode(text, pos, cp);
    if (n == 0) break;  // the rest is not UTF-8
    if (cp == ' ' || cp == '-' || cp == '.' || cp == '_' || is_unicode_alnum(cp)) {
      out.append(text.substr(pos, n));
      ++kept;
    }
    pos += n;
  }
  return out;
}

std::string query_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the cast a byte above 127 could be negative and index outside kHex; é becomes
    // %C3%A9.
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
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return handle_query_filter(text, limit);
}

}  // namespace hv::service
