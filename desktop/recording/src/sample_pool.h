// Sample storage for the real-time taps of the recorder and the clip buffer:
// a fixed number of equal float blocks made when the recording or the buffer
// starts. An audio thread takes a block without waiting or allocating (or
// gets none and drops its data); the block goes back when the message that
// carries it is dropped, on whichever thread that happens. [any]
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hv::recording {

class SamplePool;

// Floats owned by a message: a pool block, or a vector of its own (made off
// the audio threads, by tests and control code). Move-only.
class SampleBlock {
 public:
  SampleBlock() = default;
  explicit SampleBlock(std::vector<float> owned);
  SampleBlock(SampleBlock&& other) noexcept;
  SampleBlock& operator=(SampleBlock&& other) noexcept;
  ~SampleBlock();

  std::span<float> span() { return {data_, len_}; }
  std::span<const float> span() const { return {data_, len_}; }
  size_t size() const { return len_; }

 private:
  friend class SamplePool;
  void release() noexcept;

  float* data_ = nullptr;
  size_t len_ = 0;
  SamplePool* pool_ = nullptr;
  uint32_t index_ = 0;
  std::vector<float> owned_;
};

class SamplePool {
 public:
  SamplePool(size_t num_blocks, size_t block_len);
  SamplePool(const SamplePool&) = delete;
  SamplePool& operator=(const SamplePool&) = delete;

  // [audio] A block of `len` values (uninitialised), or an empty block when
  // `len` is above the block size or every block is out. Never waits.
  SampleBlock take(size_t len) noexcept;
  size_t block_len() const { return block_len_; }

 private:
  friend class SampleBlock;
  void give_back(uint32_t index) noexcept;

  size_t block_len_;
  std::vector<float> storage_;
  std::unique_ptr<std::atomic<bool>[]> in_use_;
  size_t num_blocks_;
  std::atomic<size_t> next_{0};
};

}  // namespace hv::recording
