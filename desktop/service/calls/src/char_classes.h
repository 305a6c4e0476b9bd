// Character classes of the text rules, by code point.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace hv::service {

// U+0000..U+001F and U+007F..U+009F.
inline bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }
// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069.
inline bool is_direction_mark(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}
// What a chat message loses: control characters but TAB and LF, and direction marks.
inline bool dropped_from_chat_text(char32_t cp) {
  return (is_control_char(cp) && cp != '\t' && cp != '\n') || is_direction_mark(cp);
}
// A letter or digit of any script: the Alphabetic property, or the general
// category Nd, Nl or No (from ICU).
bool is_unicode_alnum(char32_t cp);

// The first `max_chars` characters of `text` that `keep` accepts, in order;
// the walk stops at a malformed byte (service texts are valid UTF-8).
template <class Keep>
std::string keep_leading_chars(std::string_view text, size_t max_chars, Keep keep) {
  std::string out;
  size_t kept = 0;
  char32_t cp;
  for (size_t pos = 0; pos < text.size() && kept < max_chars;) {
    const size_t n = utf8_decode(text, pos, cp);
    if (n == 0) break;
    if (keep(cp)) {
      out.append(text.substr(pos, n));
      ++kept;
    }
    pos += n;
  }
  return out;
}

// `text` without the characters `drop` names; malformed bytes go too.
template <class Drop>
std::string remove_chars(std::string_view text, Drop drop) {
  std::string out;
  char32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8_decode(text, pos, cp);
    if (n == 0) {
      ++pos;
      continue;
    }
    if (!drop(cp)) out.append(text.substr(pos, n));
    pos += n;
  }
  return out;
}

}  // namespace hv::service
