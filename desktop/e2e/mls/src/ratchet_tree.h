// The ratchet tree: public keys, credentials and hashes of every member in
// array form, with the tree hash, parent hashes, leaf-node validation and the
// changes that commits make (removing, adding, merging an update path).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "desktop/e2e/mls/messages.h"

namespace hv::mls {

class RatchetTree {
 public:
  RatchetTree() = default;

  // Checks the shape (leaves at even positions, odd node count, last node not
  // blank) and pads to a whole tree; nothing when the shape is wrong.
  static std::optional<RatchetTree> from_wire(const RatchetTreeWire& wire);
  RatchetTreeWire to_wire() const;

  static constexpr uint32_t kMaxLeaves = 1u << 15;

  uint32_t n_leaves() const { return static_cast<uint32_t>((nodes_.size() + 1) / 2); }
  uint32_t n_nodes() const { return static_cast<uint32_t>(nodes_.size()); }
  bool blank(uint32_t x) const { return x >= nodes_.size() || !nodes_[x]; }
  const LeafNode* leaf(uint32_t leaf_index) const;
  const ParentNode* parent(uint32_t x) const;
  // The HPKE public key of a non-blank node.
  const Bytes* encryption_key(uint32_t x) const;

  void set_leaf(uint32_t leaf_index, LeafNode leaf);
  void set_parent(uint32_t x, ParentNode parent);
  void blank_node(uint32_t x);

  // The non-blank nodes that stand for the subtree under `x`.
  std::vector<uint32_t> resolution(uint32_t x) const;
  // The direct path of a leaf without the nodes whose copath child has an
  // empty resolution (node indices, bottom up).
  std::vector<uint32_t> filtered_direct_path(uint32_t leaf_index) const;
  // The child of `parent` that does not lie towards `leaf_index`.
  static uint32_t copath_child(uint32_t parent, uint32_t leaf_index);

  Bytes tree_hash() const;
  // The parent hash that a child of `p` towards `leaf_index` carries.
  Bytes parent_hash_for(uint32_t p, uint32_t leaf_index) const;
  // True when every non-blank parent chains back to a descendant.
  bool parent_hashes_valid() const;

  // Blanks the leaf and its direct path, then drops blank right halves.
  void remove_leaf(uint32_t leaf_index);
  // Puts the leaf in the leftmost blank slot (growing the tree when there is
  // none), marks it unmerged on its direct path, and returns its index.
  uint32_t add_leaf(LeafNode leaf);

  // Leaf indices in use.
  std::vector<uint32_t> leaf_indices() const;

 private:
  // The tree hash of the subtree under `x`, with the `excluded` leaves taken
  // out; `memo` (one slot per node) caches results when nothing is excluded.
  Bytes node_hash(uint32_t x, const std::vector<uint32_t>& excluded,
                  std::vector<Bytes>* memo = nullptr) const;
  void truncate();
  std::vector<std::optional<Node>> nodes_;
};

// Checks a leaf node's signature and capabilities against the suite and
// `context_extension_types`. `group_id` and `leaf_index` enter the signature
// of update and commit leaves.
bool leaf_node_valid(const LeafNode& leaf, ByteSpan group_id, uint32_t leaf_index,
                     const std::vector<uint16_t>& context_extension_types);

}  // namespace hv::mls
