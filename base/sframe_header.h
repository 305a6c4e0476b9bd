// The SFrame header (RFC 9605 section 4.3) shared by the desktop program and
// the DAW plug-in. First byte, top bit down: KID extension flag X, three bits K,
// counter extension flag Y, three bits C. A value below 8 sits in K (or C) with
// its flag clear; a larger one sets the flag, K holds its byte count minus one
// and the value follows big-endian in the fewest bytes. Counter bytes follow the
// KID bytes. Header only and free of allocation; never reads past its input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv {

inline constexpr size_t kSframeMaxHeaderLen = 17;

enum class SframeHeaderStatus : uint8_t { kOk, kEmpty, kShort, kNotMinimal };

struct SframeHeader {
  uint64_t kid = 0;
  uint64_t ctr = 0;
  size_t len = 0;  // bytes of the header
};

namespace sframe_header_detail {
inline size_t value_len(uint64_t v) {
  size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}
inline void put_be(uint8_t* out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
// Reads one extended value of `n` bytes at `p` (the caller checked the bounds).
inline bool read_minimal(const uint8_t* p, size_t n, uint64_t& out) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  out = v;
  return v >= 8 && value_len(v) == n;
}
}  // namespace sframe_header_detail

// Writes the header for (kid, ctr) into `out` and returns its length (1 to 17).
inline size_t sframe_header_encode(uint64_t kid, uint64_t ctr, uint8_t out[kSframeMaxHeaderLen]) {
  using namespace sframe_header_detail;
  size_t pos = 1;
  uint8_t first = 0;
  if (kid < 8) {
    first |= static_cast<uint8_t>(kid << 4);
  } else {
    const size_t n = value_len(kid);
    first |= static_cast<uint8_t>(0x80 | ((n - 1) << 4));
    put_be(out + pos, kid, n);
    pos += n;
  }
  if (ctr < 8) {
    first |= static_cast<uint8_t>(ctr);
  } else {
    const size_t n = value_len(ctr);
    first |= static_cast<uint8_t>(0x08 | (n - 1));
    put_be(out + pos, ctr, n);
    pos += n;
  }
  out[0] = first;
  return pos;
}

// Decodes the header at the start of `data`; refuses truncated and
// non-minimal forms. On kOk, `out` holds the values and the header length.
inline SframeHeaderStatus sframe_header_decode(const uint8_t* data, size_t len, SframeHeader& out) {
  using namespace sframe_header_detail;
  if (len == 0) return SframeHeaderStatus::kEmpty;
  const uint8_t first = data[0];
  size_t pos = 1;
  uint64_t kid = (first >> 4) & 7;
  if (first & 0x80) {
    const size_t n = static_cast<size_t>(kid) + 1;
    if (len - pos < n) return SframeHeaderStatus::kShort;
    if (!read_minimal(data + pos, n, kid)) return SframeHeaderStatus::kNotMinimal;
    pos += n;
  }
  uint64_t ctr = first & 7;
  if (first & 0x08) {
    const size_t n = static_cast<size_t>(ctr) + 1;
    if (len - pos < n) return SframeHeaderStatus::kShort;
    if (!read_minimal(data + pos, n, ctr)) return SframeHeaderStatus::kNotMinimal;
    pos += n;
  }
  out = SframeHeader{kid, ctr, pos};
  return SframeHeaderStatus::kOk;
}

}  // namespace hv
