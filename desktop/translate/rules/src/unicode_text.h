// Unicode case mapping and character classes for the text rules, on ICU.
// Texts are UTF-8; malformed bytes pass through unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "desktop/translate/rules/src/pattern.h"

namespace hv::translate {

// Checks a text once for the patterns that run over it.
inline Utf8 utf8_state(std::string_view text) { return utf8_valid(text) ? Utf8::kValid : Utf8::kCheck; }

// Full Unicode lower- and upper-casing (root locale: no Turkish dotless i).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// The Alphabetic property, and the Numeric general categories (Nd, Nl, No).
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
bool is_uppercase(char32_t cp);

// A letter or digit of the text rules: an ASCII letter or digit, or any
// character that Unicode classes as alphabetic or numeric.
inline bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  return is_alphabetic(cp) || is_numeric(cp);
}

// The words between runs of white space, joined by single blanks.
std::string collapse_space(std::string_view text);

// Whether `needle` occurs in `haystack`. Faster than std::string::find on
// Cyrillic text, where the first byte of a needle is found every other byte.
bool contains_text(std::string_view haystack, std::string_view needle);

// Replaces every "ё" (U+0451) by "е" (U+0435) in place.
void replace_yo(std::string& text);

// Calls `f(cp, begin, end)` for each character; a malformed byte is passed as
// U+FFFD covering that one byte.
template <class F>
void for_each_char(std::string_view text, F&& f);

size_t decode_at(std::string_view text, size_t pos, char32_t& cp);
// The last character of `text`; 0 for an empty text.
char32_t last_char(std::string_view text);

template <class F>
void for_each_char(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    const size_t n = decode_at(text, pos, cp);
    f(cp, pos, pos + n);
    pos += n;
  }
}

}  // namespace hv::translate
