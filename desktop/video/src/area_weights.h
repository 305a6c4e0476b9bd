// The per-axis weights of area resampling: for each output index, the
// source indices its cell covers and their 8.8 fixed-point shares.
#pragma once

#include <cstdint>
#include <vector>

namespace hv::video {

struct AreaTap {
  uint32_t first = 0;             // first source index
  std::vector<uint16_t> weights;  // at most 255, summing to 256
};

// Source length n to output length m (both above 0).
std::vector<AreaTap> area_weights(uint32_t n, uint32_t m);

}  // namespace hv::video
