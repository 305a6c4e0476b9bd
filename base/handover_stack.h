// Hands items from any thread to one taker without a lock: a push is one
// compare-and-swap, and the taker takes everything at once, oldest first.
// For a real-time thread that must never wait on a lock held by a sender of
// ordinary priority (one that lost its core to the very thread it woke).
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace hv {

template <class T>
class HandoverStack {
 public:
  HandoverStack() = default;
  HandoverStack(const HandoverStack&) = delete;
  HandoverStack& operator=(const HandoverStack&) = delete;
  ~HandoverStack() {
    take_all([](T&) {});
  }

  // True when the stack was empty before: the taker needs a wake-up for this
  // item (one for a stack that held items is on its way). [any]
  bool push(T item) {
    auto* node = new Node{std::move(item), newest_.load(std::memory_order_relaxed)};
    while (!newest_.compare_exchange_weak(node->older, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return node->older == nullptr;
  }

  // Calls `use` on every item pushed so far, oldest first, and frees them. [the taker]
  template <class F>
  void take_all(F&& use) {
    Node* newest = newest_.exchange(nullptr, std::memory_order_acquire);
    Node* oldest = nullptr;
    while (newest) {
      Node* older = newest->older;
      newest->older = oldest;
      oldest = newest;
      newest = older;
    }
    for (std::unique_ptr<Node> n(oldest); n; n.reset(n->older)) use(n->item);
  }

 private:
  struct Node {
    T item;
    Node* older;
  };
  std::atomic<Node*> newest_{nullptr};
};

}  // namespace hv
