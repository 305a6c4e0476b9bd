// Asks the memory system for the bytes of a strip of other shards, a few
// lines at a time between the kernel calls of a transform. The transforms of
// one strip work from the level-2 cache, while its inputs and outputs are
// short runs of distant shards that the hardware prefetcher barely starts on
// before each ends: asked for during the arithmetic before, they arrive
// beside it instead of stalling the strip's first and last passes on memory,
// which costs most when other work has pushed them out of the shared L3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::fec {

class ShardPrefetch {
 public:
  ShardPrefetch() = default;
  // Bytes [off, off + len) of shards[0, count), none of them null.
  ShardPrefetch(const uint8_t* const* shards, size_t count, size_t off, size_t len)
      : shards_(shards), count_(len == 0 ? 0 : count), off_(off), len_(len) {}

  // Asks for the next lines; nothing once every line was asked for.
  void step() {
    for (unsigned n = 0; n < kLinesPerStep && shard_ < count_; ++n) {
      __builtin_prefetch(shards_[shard_] + off_ + line_);
      line_ += 64;
      if (line_ >= len_) {
        line_ = 0;
        ++shard_;
      }
    }
  }

 private:
  // Lines a step (a kernel call over a strip of a few hundred bytes a
  // shard): the largest decode's derivative and forward transform take about
  // 2,000 steps for the 6,000 lines of its next strip, and fewer lines a step
  // keep the requests from filling the queue of misses and stalling the
  // arithmetic they are meant to run beside (8 measured alike, within noise).
  static constexpr unsigned kLinesPerStep = 4;

  const uint8_t* const* shards_ = nullptr;
  size_t count_ = 0, off_ = 0, len_ = 0;
  size_t shard_ = 0, line_ = 0;
};

}  // namespace hv::fec
