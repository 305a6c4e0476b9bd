// Secret<N>: a fixed-size secret held in place (no heap), overwritten with
// zeros when destroyed or assigned over. Copies wipe themselves too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/secure_wipe.h"

namespace hv::e2e {

template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};

  Secret() = default;
  explicit Secret(ByteSpan from) {
    for (size_t i = 0; i < N && i < from.size(); ++i) bytes[i] = from[i];
  }
  Secret(const Secret&) = default;
  Secret& operator=(const Secret& other) {
    if (this != &other) bytes = other.bytes;
    return *this;
  }
  ~Secret() { wipe(); }

  void wipe() noexcept { secure_wipe(bytes.data(), N); }
  ByteSpan span() const { return {bytes.data(), N}; }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  static constexpr size_t size() { return N; }
  bool operator==(const Secret& other) const { return bytes == other.bytes; }
};

using Secret32 = Secret<32>;
using Secret16 = Secret<16>;

}  // namespace hv::e2e
