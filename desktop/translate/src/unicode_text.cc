/*
 * Maps case, classifies characters and decodes UTF-8 on top of ICU. Both case functions share one
 * template, which handles pure ASCII itself and passes other text to ICU. The decoding helpers
 * turn malformed bytes into U+FFFD instead of failing, so a scan over damaged text can go on.
 */
#include "desktop/translate/src/unicode_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "base/utf8.h"

namespace hv::translate {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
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
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (kLower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  }
  // On an ICU error the input comes back unchanged, not whatever part already reached the sink.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_case<true>(text); }
std::string unicode_upper(std::string_view text) { return map_case<false>(text); }

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
// Takes in letter numbers and fractions as well as digits: Ⅷ and ½ count too.
bool is_numeric(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0; }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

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

// A malformed byte counts as one character of length 1, so a loop that adds the result to pos
// keeps moving.
size_t decode_at(std::string_view text, size_t pos, char32_t& cp) {
  const size_t n = utf8_decode(text, pos, cp);
  if (n) return n;
  cp = 0xFFFD;
  return 1;
}

// Steps back over at most three continuation bytes, then requires the decoded length to end at the
// text's end. "aё" is 61 D1 91: p goes from 2 to 1 and two bytes decode. Empty text gives 0.
char32_t last_char(std::string_view text) {
  if (text.empty()) return 0;
  size_t p = text.size() - 1;
  while (p > 0 && text.size() - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  char32_t cp = 0;
  return decode_at(text, p, cp) == text.size() - p ? cp : 0xFFFD;
}

}  // namespace hv::translate
