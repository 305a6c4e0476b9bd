// Reads one reply of a test flavour's operations extension, growing the
// buffer when the first one was too small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::testing {

template <typename Call>
std::optional<std::string> test_ops_reply(Call call) {
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int32_t len = call(buf.data(), static_cast<uint32_t>(buf.size()));
    if (len < 0) return std::nullopt;
    if (static_cast<size_t>(len) < buf.size()) return buf.substr(0, static_cast<size_t>(len));
    buf.assign(static_cast<size_t>(len) + 1, '\0');
  }
  return std::nullopt;
}

}  // namespace hv::testing
