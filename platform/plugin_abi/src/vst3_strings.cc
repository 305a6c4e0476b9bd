/*
 * Copies C strings into fixed-size UTF-16 or byte buffers, cutting off what doesn't fit and ending
 * with a NUL whenever the capacity is positive.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/plugin_abi/vst3_abi.h"

namespace vst3 {

void copy_utf16(char16* out, int cap, const char* utf8) {
  if (cap <= 0) return;
  const std::string_view text = utf8 ? utf8 : "";
  int n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t len = hv::utf8_decode(text, pos, cp);
    if (len == 0) {
      cp = 0xFFFD;
      // One step per malformed byte keeps the loop moving.
      pos += 1;
    } else {
      pos += len;
    }
    const int units = cp >= 0x10000 ? 2 : 1;
    if (n + units > cap - 1) break;  // never split a surrogate pair
    if (units == 2) {
      // U+1F600 gives v = 0xF600, so 0xD83D and 0xDE00.
      const char32_t v = cp - 0x10000;
      out[n++] = static_cast<char16>(0xD800 + (v >> 10));
      out[n++] = static_cast<char16>(0xDC00 + (v & 0x3FF));
    } else {
      out[n++] = static_cast<char16>(cp);
    }
  }
  out[n] = 0;
}

void copy_ascii(char8* out, int cap, const char* text) {
  if (cap <= 0) return;
  // Null text copies as empty; `cap - 1` leaves room for the NUL.
  const size_t len = text ? std::min<size_t>(std::strlen(text), static_cast<size_t>(cap - 1)) : 0;
  if (len) std::memcpy(out, text, len);
  out[len] = 0;
}

}  // namespace vst3
