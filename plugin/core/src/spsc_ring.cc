/*
 * A ring of floats for one writing and one reading thread, without locks. Each side stores only
 * its own index, with release order after copying, and loads the other's with acquire, so samples
 * are visible before the index that announces them. Indices wrap at the capacity, and one slot
 * stays empty so that equal indices always mean an empty ring.
 */
#include "plugin/core/spsc_ring.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"

namespace hv::plugin {

static_assert(alignof(SpscRing) == 64 && sizeof(SpscRing) == 3 * 64);

SpscRing::SpscRing(size_t capacity) : data_(capacity, 0.0f) { HV_CHECK(capacity >= 2); }

size_t SpscRing::fill() const {
  const uint64_t w = writeIndex.load(std::memory_order_acquire);
  const uint64_t r = readIndex.load(std::memory_order_acquire);
  // Adding the capacity first keeps the unsigned subtraction from wrapping when the write index
  // lies behind the read index.
  return size_t((w + capacity() - r) % capacity());
}

size_t SpscRing::write(const float* src, size_t n) noexcept {
  const size_t size = capacity();
  const uint64_t r = readIndex.load(std::memory_order_acquire);
  const uint64_t w = writeIndex.load(std::memory_order_relaxed);
  // With capacity 8, w = 6 and r = 3, three floats are stored and four fit: two go to slots 6 and
  // 7, two to the start, and w becomes 2.
  const size_t room = size - 1 - size_t((w + size - r) % size);
  n = std::min(n, room);
  if (n == 0) return 0;
  const size_t first = std::min(n, size - size_t(w));
  std::memcpy(data_.data() + w, src, first * sizeof(float));
  std::memcpy(data_.data(), src + first, (n - first) * sizeof(float));
  writeIndex.store((w + n) % size, std::memory_order_release);
  return n;
}

size_t SpscRing::read(float* dst, size_t n) noexcept {
  const size_t size = capacity();
  const uint64_t w = writeIndex.load(std::memory_order_acquire);
  const uint64_t r = readIndex.load(std::memory_order_relaxed);
  n = std::min(n, size_t((w + size - r) % size));
  if (n == 0) return 0;
  const size_t first = std::min(n, size - size_t(r));
  std::memcpy(dst, data_.data() + r, first * sizeof(float));
  std::memcpy(dst + first, data_.data(), (n - first) * sizeof(float));
  // Stored after the copy, so the writer cannot reuse slots still being read.
  readIndex.store((r + n) % size, std::memory_order_release);
  return n;
}

// Moves the read index, so it belongs to the reading thread; the writer may carry on meanwhile.
void SpscRing::discard() noexcept {
  readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}

// Resets both sides' indices with no ordering, so neither thread may be using the ring.
void SpscRing::clear() {
  std::fill(data_.begin(), data_.end(), 0.0f);
  readIndex.store(0, std::memory_order_relaxed);
  writeIndex.store(0, std::memory_order_relaxed);
}

}  // namespace hv::plugin
