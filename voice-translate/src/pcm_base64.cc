/*
 * Turns Base64 text into bytes through a small bit buffer, appending to the output as it goes;
 * bytes decoded before a bad character stay there.
 */
#include "voice-translate/src/pcm_base64.h"

namespace hv::vt {

bool pcm_base64_decode(std::string_view text, std::vector<uint8_t>& out) {
  uint32_t bits = 0;
  int num_bits = 0;
  for (char c : text) {
    uint32_t v;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<uint32_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<uint32_t>(c - 'a' + 26);
    } else if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0' + 52);
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      break;
    } else {
      return false;
    }
    bits = (bits << 6) | v;
    num_bits += 6;
    // "TW" gives 19 and 22: 1238 in 12 bits, so 77 goes out and 6 stays.
    if (num_bits >= 8) {
      num_bits -= 8;
      out.push_back(static_cast<uint8_t>(bits >> num_bits));
      bits &= (1u << num_bits) - 1;
    }
  }
  return true;
}

}  // namespace hv::vt
