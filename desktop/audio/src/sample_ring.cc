/*
 * Moves values through a circular store with two indexes that stay below kSlots. Equal indexes
 * mean empty, so one slot is left unused to tell full from empty.
 */
#include "desktop/audio/src/sample_ring.h"

#include <algorithm>

namespace hv::audio {

size_t SampleRing::fill() const noexcept {
  const size_t w = write_.load(std::memory_order_acquire);
  const size_t r = read_.load(std::memory_order_acquire);
  // Adding kSlots first keeps the unsigned difference from wrapping: w = 10 and r = 96000 give 11.
  return (w + kSlots - r) % kSlots;
}

size_t SampleRing::write(std::span<const float> in) noexcept {
  const size_t w = write_.load(std::memory_order_relaxed);
  const size_t r = read_.load(std::memory_order_acquire);
  const size_t n = std::min(in.size(), kCapacity - (w + kSlots - r) % kSlots);
  // Splits the copy at the end of the store: with w = 96000 and n = 4, one value goes there and
  // three go to the start.
  const size_t first = std::min(n, kSlots - w);
  std::copy_n(in.begin(), first, data_.begin() + static_cast<ptrdiff_t>(w));
  std::copy_n(in.begin() + static_cast<ptrdiff_t>(first), n - first, data_.begin());
  write_.store((w + n) % kSlots, std::memory_order_release);
  return n;
}

size_t SampleRing::read(std::span<float> out) noexcept {
  const size_t r = read_.load(std::memory_order_relaxed);
  const size_t w = write_.load(std::memory_order_acquire);
  const size_t n = std::min(out.size(), (w + kSlots - r) % kSlots);
  const size_t first = std::min(n, kSlots - r);
  std::copy_n(data_.begin() + static_cast<ptrdiff_t>(r), first, out.begin());
  std::copy_n(data_.begin(), n - first, out.begin() + static_cast<ptrdiff_t>(first));
  read_.store((r + n) % kSlots, std::memory_order_release);
  return n;
}

}  // namespace hv::audio
