/*
 * Decodes, checks, cuts, counts and writes UTF-8. The readers all step through the text with
 * utf8_decode, whose result is the byte length of one character, or 0 at the end and on malformed
 * input. They differ in what a 0 means: validation fails, truncation and counting stop there, and
 * the lossy copy puts in a replacement and goes on.
 */
#include "base/utf8.h"

namespace hv {

size_t utf8_decode(std::string_view text, size_t pos, char32_t& cp) {
  if (pos >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; the check at the end uses it to
    // refuse overlong forms.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // For example C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused. cp may
  // already be overwritten when 0 is returned.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool utf8_valid(std::string_view text) {
  char32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8_decode(text, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string_view utf8_truncate_chars(std::string_view text, size_t max_chars) {
  char32_t cp;
  size_t pos = 0;
  for (size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    const size_t n = utf8_decode(text, pos, cp);
    if (n == 0) break;
    pos += n;
  }
  return text.substr(0, pos);
}

std::string_view utf8_truncate_bytes(std::string_view text, size_t max_bytes) {
  char32_t cp;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t n = utf8_decode(text, pos, cp);
    // Tests the end of the character, so one that straddles the limit is left out whole: a
    // three-byte character with max_bytes 2 gives an empty view.
    if (n == 0 || pos + n > max_bytes) break;
    pos += n;
  }
  return text.substr(0, pos);
}

size_t utf8_length(std::string_view text) {
  char32_t cp;
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    const size_t n = utf8_decode(text, pos, cp);
    // Leaves before the loop's ++count, so the malformed character is not counted.
    if (n == 0) break;
    pos += n;
  }
  return count;
}

// The caller must pass a valid code point, as no range is checked here. 0xE9 gives 0xC0 | 3 and
// 0x80 | 0x29, the bytes C3 A9.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t len = utf8_decode(text, pos, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte to resume at the next possible start, so a cut-off E2 82 yields two
      // replacement characters.
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace hv
