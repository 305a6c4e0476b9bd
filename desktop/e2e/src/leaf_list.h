// A list of leaf indices, as commits and removals name them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hv::e2e {

inline bool leaf_list_contains(const std::vector<uint32_t>& list, uint32_t leaf) {
  return std::find(list.begin(), list.end(), leaf) != list.end();
}

}  // namespace hv::e2e
