// Index arithmetic of the left-balanced binary tree in array form: leaves sit
// at even node indices (leaf i at 2i), parents at odd ones. A tree of n leaves
// (n a power of two) has 2n - 1 nodes.
#pragma once

#include <cstdint>
#include <vector>

namespace hv::mls::tree_math {

inline uint32_t level(uint32_t x) {
  if ((x & 1) == 0) return 0;
  uint32_t k = 0;
  while ((x >> k) & 1) ++k;
  return k;
}
inline uint32_t node_width(uint32_t n_leaves) { return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1; }
inline uint32_t root(uint32_t n_leaves) {
  const uint32_t w = node_width(n_leaves);
  uint32_t k = 0;
  while ((uint32_t{1} << (k + 1)) <= w) ++k;
  return (uint32_t{1} << k) - 1;
}
inline uint32_t left(uint32_t x) { return x ^ (uint32_t{1} << (level(x) - 1)); }
inline uint32_t right(uint32_t x) { return x ^ (uint32_t{3} << (level(x) - 1)); }
// The parent of a node in a tree without bound (the callers stop at the root).
inline uint32_t parent(uint32_t x) {
  const uint32_t k = level(x);
  const uint32_t b = (x >> (k + 1)) & 1;
  return (x | (uint32_t{1} << k)) ^ (b << (k + 1));
}
inline uint32_t sibling(uint32_t x) {
  const uint32_t p = parent(x);
  return x < p ? right(p) : left(p);
}
inline uint32_t leaf_node(uint32_t leaf) { return 2 * leaf; }
inline bool is_leaf(uint32_t x) { return (x & 1) == 0; }

// The parents from a node's parent up to the root.
inline std::vector<uint32_t> direct_path(uint32_t x, uint32_t n_leaves) {
  std::vector<uint32_t> path;
  const uint32_t r = root(n_leaves);
  while (x != r) {
    x = parent(x);
    path.push_back(x);
  }
  return path;
}
// The siblings of the node and of each direct-path node but the root.
inline std::vector<uint32_t> copath(uint32_t x, uint32_t n_leaves) {
  std::vector<uint32_t> out;
  const uint32_t r = root(n_leaves);
  while (x != r) {
    out.push_back(sibling(x));
    x = parent(x);
  }
  return out;
}
// True when `x` lies in the subtree under `ancestor` (or is it).
inline bool in_subtree(uint32_t x, uint32_t ancestor) {
  const uint32_t half = (uint32_t{1} << level(ancestor)) - 1;
  return x + half >= ancestor && x <= ancestor + half;
}
inline uint32_t common_ancestor(uint32_t x, uint32_t y) {
  const uint32_t lx = level(x) + 1, ly = level(y) + 1;
  if (lx <= ly && (x >> ly) == (y >> ly)) return y;
  if (ly <= lx && (x >> lx) == (y >> lx)) return x;
  uint32_t xn = x, yn = y, k = 0;
  while (xn != yn) {
    xn >>= 1;
    yn >>= 1;
    ++k;
  }
  return (xn << k) + (uint32_t{1} << (k - 1)) - 1;
}

}  // namespace hv::mls::tree_math
