/*
 * Case mapping, character classes and small UTF-8 helpers for the text rules. Case mapping tries
 * the cheapest route first: ASCII by arithmetic, common Cyrillic in place when lower-casing, and
 * ICU for the rest.
 */
#include "desktop/translate/rules/src/unicode_text.h"

#include <string.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace hv::translate {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Lower-cases text made of ASCII, basic Cyrillic (U+0400..U+045F) and
// caseless punctuation (U+00A0..U+00BF, U+2000..U+206F) byte by byte, without
// ICU: caption lines are almost always such text. False for anything else.
bool lower_common(std::string_view text, std::string& out) {
  // `out` is changed even when the result is false and may then be half lower-cased, so the caller
  // has to clear it. Each mapping here keeps the byte length, which is what allows working in
  // place.
  out.assign(text);
  auto* b = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = out.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') b[i] = static_cast<unsigned char>(c + 32);
      i += 1;
    } else if ((c == 0xD0 || c == 0xD1) && i + 1 < n && (b[i + 1] & 0xC0) == 0x80) {
      const unsigned char t = b[i + 1];
      // The upper-case letters fall into three ranges because their lower-case partners cross from
      // lead byte D0 to D1. "Ё" D0 81 becomes D1 91, "А" D0 90 becomes D0 B0, and "Р" D0 A0
      // becomes D1 80.
      if (c == 0xD0 && t < 0x90) {  // U+0400..U+040F become U+0450..U+045F
        b[i] = 0xD1;
        b[i + 1] = static_cast<unsigned char>(t + 0x10);
      } else if (c == 0xD0 && t < 0xA0) {  // "А".."П"
        b[i + 1] = static_cast<unsigned char>(t + 0x20);
      } else if (c == 0xD0 && t < 0xB0) {  // "Р".."Я"
        b[i] = 0xD1;
        b[i + 1] = static_cast<unsigned char>(t - 0x20);
      } else if (c == 0xD1 && t > 0x9F) {
        return false;  // beyond U+045F
      }
      i += 2;
    } else if (c == 0xC2 && i + 1 < n && b[i + 1] >= 0xA0 && b[i + 1] <= 0xBF) {
      i += 2;
    } else if (c == 0xE2 && i + 2 < n && (b[i + 1] == 0x80 || b[i + 1] == 0x81) && (b[i + 2] & 0xC0) == 0x80) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

template <bool kLower>
std::string map_case(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out) {
      if (kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!kLower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  if (kLower && lower_common(text, out)) return out;
  out.clear();
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (kLower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  }
  // When ICU reports an error the text comes back unchanged rather than empty or cut short.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

// The result can differ in length from the input, as "İ" grows from two bytes to three, so offsets
// into one do not in general fit the other.
std::string unicode_lower(std::string_view text) { return map_case<true>(text); }
std::string unicode_upper(std::string_view text) { return map_case<false>(text); }

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp >= 0x400 && cp <= 0x45F) return true;  // the Russian alphabet and its neighbours
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0; }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view w : split_unicode_space(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  // An empty needle occurs everywhere, the same answer std::string::find gives.
  if (needle.empty()) return true;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Touches just the small letter; "Ё" stays, so regender_past_tense lower-cases its word first.
void replace_yo(std::string& text) {
  // "ё" is D1 91 and "е" D0 B5: the same length, so the text keeps its offsets.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\xD1' && text[i + 1] == '\x91') {
      text[i] = '\xD0';
      text[i + 1] = '\xB5';
      ++i;
    }
  }
}

// `pos` must lie inside the text. The result is at least 1 even for a malformed byte, which
// guarantees that for_each_char moves forward and ends.
size_t decode_at(std::string_view text, size_t pos, char32_t& cp) {
  const size_t n = utf8_decode(text, pos, cp);
  if (n) return n;
  cp = 0xFFFD;
  return 1;
}

char32_t last_char(std::string_view text) {
  if (text.empty()) return 0;
  size_t p = text.size() - 1;
  while (p > 0 && text.size() - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  char32_t cp = 0;
  // Steps back over at most three continuation bytes, then checks that the decoded character
  // reaches the end exactly. For "a" followed by a stray 0x80, decoding covers one byte of two, so
  // the answer is U+FFFD and not "a".
  return decode_at(text, p, cp) == text.size() - p ? cp : 0xFFFD;
}

}  // namespace hv::translate
