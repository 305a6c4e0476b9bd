// The Base64 reading of "audio" commands: standard alphabet, decoding stops at
// the first "=", any other character outside the alphabet (blanks and line
// breaks included) fails, and the bits of an incomplete last group are dropped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace hv::vt {

// Appends the decoded bytes to `out`; false on a character outside the alphabet.
bool pcm_base64_decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace hv::vt
