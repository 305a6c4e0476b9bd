// A lock-free ring of interleaved 48 kHz stereo floats between exactly one
// producer thread and one consumer thread (the host's audio thread and the
// engine thread, either way round). Neither side locks, waits or allocates;
// the storage is sized once at construction.
//
// One float always stays empty, so a ring of N floats holds at most N - 1.
// With an odd N and only even counts written and read, only whole stereo
// frames are ever stored. Each side publishes its index with a release store
// after copying and reads the other side's with an acquire load before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hv::plugin {

class alignas(64) SpscRing {
  std::vector<float> data_;  // first, so that it shares no line with an index

 public:
  explicit SpscRing(size_t capacity);  // N floats; at least 2

  size_t capacity() const { return data_.size(); }
  // [any] Floats stored, and room left, as seen from the calling side.
  size_t fill() const;
  size_t freeSpace() const { return capacity() - 1 - fill(); }

  // [producer] Copies min(n, freeSpace()) floats in; returns how many.
  size_t write(const float* src, size_t n) noexcept;
  // [consumer] Copies min(n, fill()) floats out; returns how many.
  size_t read(float* dst, size_t n) noexcept;
  // [consumer] Drops what is stored.
  void discard() noexcept;
  // While neither side runs: zeroes the storage and both indices.
  void clear();

  // Next float to read and to write, 0..N-1; each alone on its cache line.
  alignas(64) std::atomic<uint64_t> readIndex{0};
  alignas(64) std::atomic<uint64_t> writeIndex{0};
};

}  // namespace hv::plugin
