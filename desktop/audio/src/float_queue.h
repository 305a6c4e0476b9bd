// FloatQueue: a bounded queue of f32 samples behind its own lock, shared
// between the "hv-voice" thread and the device callbacks. The storage is
// allocated once at construction, so pushing and popping never allocate; a
// push into a full queue drops the oldest value. The caller holds `mu` for
// every other call and keeps each hold short (a copy of one block).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "base/mutex.h"

namespace hv::audio {

class FloatQueue {
 public:
  explicit FloatQueue(size_t capacity) : buf_(std::max<size_t>(capacity, 1)) {}

  Mutex mu;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return buf_.size(); }

  void push(float x) noexcept {
    if (size_ == buf_.size()) drop_front(1);
    buf_[(head_ + size_) % buf_.size()] = x;
    ++size_;
  }
  // Appends `xs`, dropping the oldest values beyond the capacity; copies in
  // at most two runs.
  void push(std::span<const float> xs) noexcept {
    const size_t cap = buf_.size();
    if (xs.size() >= cap) {
      xs = xs.last(cap);
      head_ = 0;
      size_ = 0;
    } else if (size_ + xs.size() > cap) {
      drop_front(size_ + xs.size() - cap);
    }
    const size_t tail = (head_ + size_) % cap;
    const size_t first = std::min(xs.size(), cap - tail);
    std::copy_n(xs.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(xs.begin() + static_cast<std::ptrdiff_t>(first), xs.end(), buf_.begin());
    size_ += xs.size();
  }
  // Moves up to out.size() of the oldest values into the front of `out`;
  // returns how many.
  size_t pop_some(std::span<float> out) noexcept {
    const size_t n = std::min(out.size(), size_);
    const size_t first = std::min(n, buf_.size() - head_);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
    std::copy_n(buf_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    drop_front(n);
    return n;
  }
  // Hands the oldest n values (n <= size()) to fn(run, offset) in at most
  // two runs, then drops them.
  template <typename Fn>
  void consume(size_t n, Fn&& fn) noexcept {
    const size_t first = std::min(n, buf_.size() - head_);
    fn(std::span<const float>(buf_.data() + head_, first), size_t{0});
    if (n > first) fn(std::span<const float>(buf_.data(), n - first), first);
    drop_front(n);
  }
  // Removes the oldest value into `x`; false when empty.
  bool pop(float& x) noexcept {
    if (size_ == 0) return false;
    x = buf_[head_];
    drop_front(1);
    return true;
  }
  // Moves the oldest out.size() values into `out`; false (nothing taken) when fewer are held.
  bool take(std::span<float> out) noexcept {
    if (size_ < out.size()) return false;
    for (float& x : out) pop(x);
    return true;
  }
  // Drops the oldest values until at most `bound` remain.
  void trim_to(size_t bound) noexcept {
    if (size_ > bound) drop_front(size_ - bound);
  }
  void drop_front(size_t n) noexcept {
    n = std::min(n, size_);
    head_ = (head_ + n) % buf_.size();
    size_ -= n;
  }

 private:
  std::vector<float> buf_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace hv::audio
