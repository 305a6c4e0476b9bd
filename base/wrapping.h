// Wrapping 32-bit counters (sequence numbers, frame ids): a is newer than b
// when (a - b), read as a signed 32-bit value, is above 0. Compare them only
// through these helpers.
#pragma once

#include <cstdint>

namespace hv {

constexpr int32_t wrapping_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
constexpr bool is_newer(uint32_t a, uint32_t b) { return wrapping_diff(a, b) > 0; }

constexpr int16_t wrapping_diff16(uint16_t a, uint16_t b) { return static_cast<int16_t>(uint16_t(a - b)); }
constexpr bool is_newer16(uint16_t a, uint16_t b) { return wrapping_diff16(a, b) > 0; }

}  // namespace hv
