// User changes of parameters on their way from the host's main thread to the
// CLAP output events (in process or flush, which never run at once): a
// fixed single-producer single-consumer ring. A full ring drops the change.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace hv::plugin {

class EditQueue {
 public:
  enum Kind { kBegin, kValue, kEnd };
  struct Edit {
    Kind kind = kValue;
    int index = 0;
    double value = 0;  // plain value for kValue
  };

  bool push(const Edit& e) noexcept {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t next = (w + 1) % kCapacity;
    if (next == read_.load(std::memory_order_acquire)) return false;
    ring_[w] = e;
    write_.store(next, std::memory_order_release);
    return true;
  }
  bool pop(Edit& e) noexcept {
    const size_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    e = ring_[r];
    read_.store((r + 1) % kCapacity, std::memory_order_release);
    return true;
  }

 private:
  static constexpr size_t kCapacity = 256;
  std::array<Edit, kCapacity> ring_{};
  alignas(64) std::atomic<size_t> write_{0};
  alignas(64) std::atomic<size_t> read_{0};
};

}  // namespace hv::plugin
