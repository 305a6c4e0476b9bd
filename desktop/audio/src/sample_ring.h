// SampleRing: one second of interleaved 48 kHz stereo floats between one
// writer thread and one reader thread, lock-free. Each side copies, then
// publishes its index with release order; the other side reads it with
// acquire order. Neither side ever waits: a full ring takes fewer values,
// an empty one gives fewer. [any] for one writer and one reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace hv::audio {

class SampleRing {
 public:
  static constexpr size_t kSlots = 96001;  // 96000 values plus the slot a ring keeps empty
  static constexpr size_t kCapacity = kSlots - 1;

  SampleRing() : data_(kSlots, 0.0f) {}

  // Values that can be read now.
  size_t fill() const noexcept;
  size_t free_space() const noexcept { return kCapacity - fill(); }
  // Appends as many of `in` as fit; returns how many. [writer]
  size_t write(std::span<const float> in) noexcept;
  // Takes up to out.size() values; returns how many. [reader]
  size_t read(std::span<float> out) noexcept;

 private:
  std::vector<float> data_;
  std::atomic<size_t> read_{0};
  std::atomic<size_t> write_{0};
};

}  // namespace hv::audio
