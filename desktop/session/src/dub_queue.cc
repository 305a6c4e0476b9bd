#include "desktop/session/src/dub_queue.h"

#include <algorithm>

namespace hv::session {

DubQueue::DubQueue(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

bool DubQueue::push(uint32_t member, std::span<const float> samples, float gain) {
  MutexLock lock(mu_);
  if (samples.empty()) return true;
  if (num_clips_ == kMaxClips || ring_.size() - size_ < samples.size()) return false;
  for (float x : samples) ring_[(head_ + size_++) % ring_.size()] = x;
  clips_[(first_clip_ + num_clips_++) % kMaxClips] = Clip{member, gain, samples.size()};
  return true;
}

DuckChange dub_mix_block(DubQueue& q, std::span<float, 960> block) noexcept {
  std::fill(block.begin(), block.end(), 0.0f);
  MutexLock lock(q.mu_);
  std::optional<uint32_t> now;
  size_t filled = 0;
  while (filled < block.size() && q.num_clips_ > 0) {
    DubQueue::Clip& clip = q.clips_[q.first_clip_];
    const size_t n = std::min(clip.left, block.size() - filled);
    for (size_t i = 0; i < n; ++i) block[filled + i] = q.ring_[(q.head_ + i) % q.ring_.size()] * clip.gain;
    q.head_ = (q.head_ + n) % q.ring_.size();
    q.size_ -= n;
    filled += n;
    clip.left -= n;
    now = clip.member;
    if (clip.left == 0) {
      q.first_clip_ = (q.first_clip_ + 1) % DubQueue::kMaxClips;
      --q.num_clips_;
    }
  }
  if (now == q.playing_) return {};
  DuckChange change{q.playing_, now};
  q.playing_ = now;
  return change;
}

void dub_clear(DubQueue& q) {
  MutexLock lock(q.mu_);
  q.head_ = q.size_ = 0;
  q.first_clip_ = q.num_clips_ = 0;
  q.playing_.reset();
}

}  // namespace hv::session
