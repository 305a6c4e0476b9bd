/*
 * Trims, splits and strips text at Unicode white space, working on UTF-8 bytes. Each operation
 * asks space_at for the byte length of a space at a position, and a length of 0 covers both other
 * characters and malformed bytes, which are therefore kept as content. The returned views point
 * into the caller's text and must not outlive it.
 */
#include "base/unicode_space.h"

#include <string>

#include "base/utf8.h"

namespace hv {

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {
// Length of the white-space character at `pos`, or 0.
size_t space_at(std::string_view text, size_t pos) {
  char32_t cp;
  const size_t n = utf8_decode(text, pos, cp);
  return n && is_unicode_space(cp) ? n : 0;
}
// Start of the character that ends at `end` (walks back over continuation bytes).
size_t char_start_before(std::string_view text, size_t end) {
  // Needs end > 0, or the subtraction wraps. It looks back at most four bytes, the longest UTF-8
  // sequence.
  size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  return p;
}
}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = space_at(text, begin);
    if (!n) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = char_start_before(text, end);
    // The space must fill the whole range up to end; a space followed by stray continuation bytes
    // is shorter than that and stays.
    if (start < begin || space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0, word = std::string_view::npos;
  while (pos < text.size()) {
    const size_t n = space_at(text, pos);
    if (n) {
      if (word != std::string_view::npos) words.push_back(text.substr(word, pos - word));
      word = std::string_view::npos;
      pos += n;
    } else {
      if (word == std::string_view::npos) word = pos;
      // One byte is enough even inside a longer character: its continuation bytes do not decode on
      // their own, so they are never taken for spaces.
      ++pos;
    }
  }
  if (word != std::string_view::npos) words.push_back(text.substr(word));
  return words;
}

std::string remove_unicode_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = space_at(text, pos);
    if (n) {
      pos += n;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

}  // namespace hv
