/*
 * Lends fixed slices of one preallocated float vector to audio threads, each slice guarded by an
 * atomic flag. take() claims a free flag and ties the slice to a SampleBlock; release(), run when
 * the block is destroyed or assigned over, clears the flag through give_back(). A block made from
 * a vector has no pool and frees its own floats. Pool blocks keep a bare pointer back, so the pool
 * must outlive them.
 */
#include "desktop/recording/src/sample_pool.h"

#include <utility>

namespace hv::recording {

SampleBlock::SampleBlock(std::vector<float> owned)
    : data_(owned.data()), len_(owned.size()), owned_(std::move(owned)) {}

SampleBlock::SampleBlock(SampleBlock&& other) noexcept { *this = std::move(other); }

SampleBlock& SampleBlock::operator=(SampleBlock&& other) noexcept {
  if (this != &other) {
    release();
    owned_ = std::move(other.owned_);
    // Pool floats stay in the pool's storage, while own floats are found through the vector just
    // moved in.
    data_ = other.pool_ ? other.data_ : owned_.data();
    len_ = other.len_;
    pool_ = std::exchange(other.pool_, nullptr);
    index_ = other.index_;
    other.data_ = nullptr;
    other.len_ = 0;
  }
  return *this;
}

SampleBlock::~SampleBlock() { release(); }

void SampleBlock::release() noexcept {
  if (pool_) pool_->give_back(index_);
  pool_ = nullptr;
  data_ = nullptr;
  len_ = 0;
}

SamplePool::SamplePool(size_t num_blocks, size_t block_len)
    : block_len_(block_len),
      storage_(num_blocks * block_len),
      in_use_(new std::atomic<bool>[num_blocks]),
      num_blocks_(num_blocks) {
  for (size_t i = 0; i < num_blocks; ++i) in_use_[i].store(false, std::memory_order_relaxed);
}

SampleBlock SamplePool::take(size_t len) noexcept {
  SampleBlock block;
  if (len > block_len_ || num_blocks_ == 0) return block;
  // Blocks come back roughly in the order they went out, so the search
  // starts after the last block taken and usually ends at once.
  const size_t start = next_.load(std::memory_order_relaxed);
  for (size_t k = 0; k < num_blocks_; ++k) {
    const size_t i = (start + k) % num_blocks_;
    bool expected = false;
    // Acquire pairs with the release in give_back(), so the last holder's accesses end before the
    // new holder's begin.
    if (in_use_[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      next_.store(i + 1, std::memory_order_relaxed);
      block.data_ = storage_.data() + i * block_len_;
      block.len_ = len;
      block.pool_ = this;
      block.index_ = static_cast<uint32_t>(i);
      return block;
    }
  }
  return block;
}

void SamplePool::give_back(uint32_t index) noexcept { in_use_[index].store(false, std::memory_order_release); }

}  // namespace hv::recording
