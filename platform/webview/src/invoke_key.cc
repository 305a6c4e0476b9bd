/*
 * Makes a random key of 32 bytes in hex, and compares a given key with the expected one without
 * stopping at the first difference.
 */
#include "platform/webview/invoke_key.h"

#include <array>
#include <cstdint>

#include "base/encoding.h"
#include "base/random.h"

namespace hv::platform {

std::string invoke_key_new() {
  std::array<uint8_t, 32> bytes{};
  SystemRandom::instance().fill(bytes);
  return hex_encode(bytes);
}

bool invoke_key_matches(std::string_view key, std::string_view given) {
  // An empty expected key matches nothing, not even an empty given one.
  if (key.empty() || key.size() != given.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<uint8_t>(key[i] ^ given[i]);
  return diff == 0;
}

}  // namespace hv::platform
