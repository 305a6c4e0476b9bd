// Byte types shared by every library.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hv {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

// Both casts borrow the caller's memory without copying, so a result is valid only until the
// string or vector behind it is destroyed or reallocates.
inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace hv
