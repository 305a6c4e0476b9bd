/*
 * Keeps the ratchet tree as one flat array, leaves at even positions and parents at odd ones, and
 * derives from it the hashes and node sets that commits need. from_wire checks a received tree's
 * shape and pads it to full width, but leaves signatures and parent hashes to leaf_node_valid and
 * parent_hashes_valid. Resolutions feed the filtered path and the parent hash check, while
 * node_hash serves both tree and parent hashes. Adding a leaf may double the tree, and removing
 * one may halve it again.
 */
#include "desktop/e2e/mls/src/ratchet_tree.h"

#include <algorithm>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/tree_math.h"

namespace hv::mls {

namespace tm = tree_math;

std::optional<RatchetTree> RatchetTree::from_wire(const RatchetTreeWire& wire) {
  const size_t n = wire.nodes.size();
  // An even count would end on a parent position, and a blank last node isn't the shortest form.
  // The upper bound also keeps the doubling of `leaves` below in range.
  if (n == 0 || n % 2 == 0 || !wire.nodes.back() || n > 2 * size_t{kMaxLeaves} - 1) return std::nullopt;
  for (size_t x = 0; x < n; ++x) {
    if (!wire.nodes[x]) continue;
    const bool is_leaf_node = std::holds_alternative<LeafNode>(*wire.nodes[x]);
    if (is_leaf_node != tm::is_leaf(static_cast<uint32_t>(x))) return std::nullopt;
  }
  // Finds the smallest full tree that holds n nodes: 5 nodes need 4 leaves and a width of 7, so
  // positions 5 and 6 are added as blanks.
  uint32_t leaves = 1;
  while (tm::node_width(leaves) < n) leaves *= 2;
  RatchetTree tree;
  tree.nodes_ = wire.nodes;
  tree.nodes_.resize(tm::node_width(leaves));
  // Unmerged leaves must be real leaves below their parent, in order.
  for (uint32_t x = 1; x < tree.nodes_.size(); x += 2) {
    const ParentNode* p = tree.parent(x);
    if (!p) continue;
    for (size_t i = 0; i < p->unmerged_leaves.size(); ++i) {
      const uint32_t l = p->unmerged_leaves[i];
      // The range test comes first so that the later ones see a real position; strictly rising
      // order also rules out duplicates.
      if (l >= leaves || !tm::in_subtree(tm::leaf_node(l), x) || tree.blank(tm::leaf_node(l)) ||
          (i > 0 && p->unmerged_leaves[i - 1] >= l)) {
        return std::nullopt;
      }
    }
  }
  return tree;
}

RatchetTreeWire RatchetTree::to_wire() const {
  RatchetTreeWire wire;
  wire.nodes = nodes_;
  while (!wire.nodes.empty() && !wire.nodes.back()) wire.nodes.pop_back();
  return wire;
}

const LeafNode* RatchetTree::leaf(uint32_t leaf_index) const {
  // Widened before doubling: in 32 bits, index 0x80000000 would wrap to node 0 and return another
  // member's leaf.
  const uint64_t x = uint64_t{leaf_index} * 2;
  if (x >= nodes_.size() || !nodes_[x]) return nullptr;
  return std::get_if<LeafNode>(&*nodes_[x]);
}

const ParentNode* RatchetTree::parent(uint32_t x) const {
  if (x >= nodes_.size() || !nodes_[x]) return nullptr;
  return std::get_if<ParentNode>(&*nodes_[x]);
}

const Bytes* RatchetTree::encryption_key(uint32_t x) const {
  if (tm::is_leaf(x)) {
    const LeafNode* l = leaf(x / 2);
    return l ? &l->encryption_key : nullptr;
  }
  const ParentNode* p = parent(x);
  return p ? &p->encryption_key : nullptr;
}

void RatchetTree::set_leaf(uint32_t leaf_index, LeafNode leaf) { nodes_[2 * leaf_index] = std::move(leaf); }
void RatchetTree::set_parent(uint32_t x, ParentNode parent) { nodes_[x] = std::move(parent); }
void RatchetTree::blank_node(uint32_t x) {
  if (x < nodes_.size()) nodes_[x].reset();
}

// Lists the nodes whose keys together reach the members below x. A filled node stands for its
// subtree apart from its unmerged leaves, which follow it; a blank parent gives way to its
// children, left first. With node 1 blank and leaves 0 and 1 filled, resolution(1) is {0, 2}.
std::vector<uint32_t> RatchetTree::resolution(uint32_t x) const {
  if (x >= nodes_.size()) return {};
  if (nodes_[x]) {
    std::vector<uint32_t> out{x};
    if (const ParentNode* p = parent(x)) {
      for (uint32_t l : p->unmerged_leaves) out.push_back(tm::leaf_node(l));
    }
    return out;
  }
  if (tm::is_leaf(x)) return {};
  std::vector<uint32_t> out = resolution(tm::left(x));
  std::vector<uint32_t> right = resolution(tm::right(x));
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

// For parent 3 and leaf 1, node 2 lies under the left child 1, so the right child 5 is returned.
// The leaf must lie below `parent`.
uint32_t RatchetTree::copath_child(uint32_t parent, uint32_t leaf_index) {
  const uint32_t l = tm::left(parent);
  return tm::in_subtree(tm::leaf_node(leaf_index), l) ? tm::right(parent) : l;
}

std::vector<uint32_t> RatchetTree::filtered_direct_path(uint32_t leaf_index) const {
  std::vector<uint32_t> out;
  for (uint32_t p : tm::direct_path(tm::leaf_node(leaf_index), n_leaves())) {
    // An empty resolution on the other side means nobody there needs this node's secret.
    if (!resolution(copath_child(p, leaf_index)).empty()) out.push_back(p);
  }
  return out;
}

// Excluded leaves are hashed as blanks and dropped from unmerged lists, which gives the subtree's
// hash as if they had not been added.
Bytes RatchetTree::node_hash(uint32_t x, const std::vector<uint32_t>& excluded,
                             std::vector<Bytes>* memo) const {
  // The memo holds hashes without exclusions only, so a call with some neither reads nor fills it,
  // and the recursion passes the null on.
  if (memo && !excluded.empty()) memo = nullptr;
  if (memo && !(*memo)[x].empty()) return (*memo)[x];
  Bytes in;
  ByteWriter w(in);
  auto is_excluded = [&](uint32_t l) { return std::find(excluded.begin(), excluded.end(), l) != excluded.end(); };
  if (tm::is_leaf(x)) {
    w.write_u8(1);
    w.write_u32_be(x / 2);
    const LeafNode* l = leaf(x / 2);
    if (l && !is_excluded(x / 2)) {
      w.write_u8(1);
      encode(w, *l);
    } else {
      w.write_u8(0);
    }
  } else {
    w.write_u8(2);
    if (const ParentNode* p = parent(x)) {
      w.write_u8(1);
      ParentNode copy = *p;
      std::erase_if(copy.unmerged_leaves, is_excluded);
      encode(w, copy);
    } else {
      w.write_u8(0);
    }
    write_opaque(w, node_hash(tm::left(x), excluded, memo));
    write_opaque(w, node_hash(tm::right(x), excluded, memo));
  }
  Bytes out = sha256(in);
  if (memo) (*memo)[x] = out;
  return out;
}

Bytes RatchetTree::tree_hash() const { return node_hash(tm::root(n_leaves()), {}); }

// Reads the node's own parent_hash, so the nodes of a new path must be filled in from the root
// down. A blank node gives empty bytes.
Bytes RatchetTree::parent_hash_for(uint32_t p, uint32_t leaf_index) const {
  const ParentNode* node = parent(p);
  if (!node) return {};
  Bytes in;
  ByteWriter w(in);
  write_opaque(w, node->encryption_key);
  write_opaque(w, node->parent_hash);
  write_opaque(w, node_hash(copath_child(p, leaf_index), node->unmerged_leaves));
  return sha256(in);
}

bool RatchetTree::parent_hashes_valid() const {
  std::vector<Bytes> memo(nodes_.size());
  for (uint32_t x = 1; x < nodes_.size(); x += 2) {
    const ParentNode* p = parent(x);
    if (!p) continue;
    bool valid = false;
    for (uint32_t c : {tm::left(x), tm::right(x)}) {
      const uint32_t s = c == tm::left(x) ? tm::right(x) : tm::left(x);
      // The hash that a child on the side of `c` carries.
      Bytes in;
      ByteWriter w(in);
      write_opaque(w, p->encryption_key);
      write_opaque(w, p->parent_hash);
      write_opaque(w, node_hash(s, p->unmerged_leaves, &memo));
      const Bytes want = sha256(in);
      std::vector<uint32_t> unmerged_below;
      for (uint32_t l : p->unmerged_leaves) {
        if (tm::in_subtree(tm::leaf_node(l), c)) unmerged_below.push_back(tm::leaf_node(l));
      }
      const std::vector<uint32_t> res = resolution(c);
      std::sort(unmerged_below.begin(), unmerged_below.end());
      for (uint32_t d : res) {
        const Bytes* carried = nullptr;
        if (const LeafNode* l = tm::is_leaf(d) ? leaf(d / 2) : nullptr) {
          if (l->source == LeafNodeSource::kCommit) carried = &l->parent_hash;
        } else if (const ParentNode* dp = parent(d)) {
          carried = &dp->parent_hash;
        }
        if (!carried || *carried != want) continue;
        // A matching hash isn't enough: apart from d, the resolution under c must be exactly p's
        // unmerged leaves on that side. Anything else there would be a node that p's key doesn't
        // account for.
        std::vector<uint32_t> rest = res;
        std::erase(rest, d);
        std::sort(rest.begin(), rest.end());
        if (rest == unmerged_below) valid = true;
      }
      if (valid) break;
    }
    if (!valid) return false;
  }
  return true;
}

void RatchetTree::truncate() {
  while (nodes_.size() > 1) {
    // With 7 nodes the root is 3; if 4 to 6 are blank, the array is cut to 3 nodes, dropping the
    // old root too, and the loop goes on with root 1. A single node stays even when blank.
    const uint32_t r = tm::root(n_leaves());
    bool right_blank = true;
    for (size_t x = r + 1; x < nodes_.size(); ++x) {
      if (nodes_[x]) {
        right_blank = false;
        break;
      }
    }
    if (!right_blank) break;
    nodes_.resize(r);
  }
}

void RatchetTree::remove_leaf(uint32_t leaf_index) {
  const uint32_t x = tm::leaf_node(leaf_index);
  blank_node(x);
  // The removed member may know the secrets of these ancestors, so their keys must go. This runs
  // before truncate(), which changes the width that direct_path depends on.
  for (uint32_t p : tm::direct_path(x, n_leaves())) blank_node(p);
  truncate();
}

uint32_t RatchetTree::add_leaf(LeafNode leaf) {
  uint32_t index = 0;
  while (index < n_leaves() && !blank(tm::leaf_node(index))) ++index;
  if (nodes_.empty()) {
    nodes_.resize(1);
  } else if (index == n_leaves()) {
    // A full tree of 7 nodes grows to 15: old root 3 becomes the left child of the blank new root
    // 7, and new leaf 4 lands on node 8.
    nodes_.resize(2 * nodes_.size() + 1);
  }
  nodes_[tm::leaf_node(index)] = std::move(leaf);
  for (uint32_t p : tm::direct_path(tm::leaf_node(index), n_leaves())) {
    if (auto* node = nodes_[p] ? std::get_if<ParentNode>(&*nodes_[p]) : nullptr) {
      auto& u = node->unmerged_leaves;
      // The new member doesn't hold this parent's secret yet. Inserting at the upper bound keeps
      // the rising order that from_wire demands.
      u.insert(std::upper_bound(u.begin(), u.end(), index), index);
    }
  }
  return index;
}

std::vector<uint32_t> RatchetTree::leaf_indices() const {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < n_leaves(); ++i) {
    if (leaf(i)) out.push_back(i);
  }
  return out;
}

bool leaf_node_valid(const LeafNode& leaf, ByteSpan group_id, uint32_t leaf_index,
                     const std::vector<uint16_t>& context_extension_types) {
  Bytes tbs;
  ByteWriter w(tbs);
  encode_leaf_node_tbs(w, leaf, group_id, leaf_index);
  // Verified with the key in the leaf itself, so this proves possession of that key, not that the
  // credential is acceptable.
  if (!w.ok() || !verify_with_label(leaf.signature_key, "LeafNodeTBS", tbs, leaf.signature)) return false;
  if (leaf.encryption_key.size() != kKemKeyLen) return false;
  const Capabilities& caps = leaf.capabilities;
  auto has = [](const std::vector<uint16_t>& list, uint16_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  if (!has(caps.versions, kProtocolVersion) || !has(caps.cipher_suites, kCipherSuite) ||
      !has(caps.credentials, leaf.credential.type)) {
    return false;
  }
  auto is_default = [](uint16_t t) { return t >= kExtApplicationId && t <= kExtExternalSenders; };
  for (const Extension& e : leaf.extensions) {
    if (!is_default(e.type) && !has(caps.extensions, e.type)) return false;
  }
  for (uint16_t t : context_extension_types) {
    if (!is_default(t) && !has(caps.extensions, t)) return false;
  }
  return true;
}

}  // namespace hv::mls
