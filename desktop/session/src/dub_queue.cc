#include "desktop/session/dub_queue.h"

#include <algorithm>
#include <cmath>

namespace hv::session {
namespace {

constexpr size_t kFirstRingLen = 64;

size_t remaining(const DubClip& c) { return c.samples.size() - c.pos; }

// Moves out the samples of slots no longer queued, so they are freed by the
// caller after the lock is let go.
void take_released(std::vector<DubClip>& ring, size_t head, size_t count, std::vector<std::vector<float>>& out) {
  for (size_t i = count; i < ring.size(); ++i) {
    DubClip& c = ring[(head + i) % ring.size()];
    if (c.samples.capacity() != 0) out.push_back(std::move(c.samples));
    c = DubClip{};
  }
}

// Built for AVX2 too, chosen at load time: the dub block is scaled once a
// voice step, and the wider loop halves its instructions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define HV_VECTOR_CLONES
#endif

// to[i] = from[i] * gain; a clip's samples never overlap the block.
HV_VECTOR_CLONES void scale_into(float* __restrict to, const float* __restrict from, float gain, size_t n) {
  // A clip's samples are cold by the next block, 20 ms on: every line of
  // this block's run is asked for at once rather than as the loop meets it.
  for (size_t i = 0; i < n; i += 16) __builtin_prefetch(from + i);
  for (size_t i = 0; i < n; ++i) to[i] = from[i] * gain;
}

}  // namespace

DubQueue::DubQueue() : ring_(kFirstRingLen) {}

void dub_push(DubQueue& q, uint32_t speaker, std::vector<float> samples, float gain) {
  std::vector<std::vector<float>> released;
  released.reserve(8);
  {  // `released` is freed after the lock is let go
    MutexLock lock(q.mu_);
    if (q.muted_.contains(speaker) || samples.empty()) {
      released.push_back(std::move(samples));
    } else {
      size_t queued = 0;
      for (size_t i = 0; i < q.count_; ++i) queued += remaining(q.ring_[(q.head_ + i) % q.ring_.size()]);
      while (queued > kDubMaxQueuedLen) {
        queued -= remaining(q.ring_[q.head_]);
        q.head_ = (q.head_ + 1) % q.ring_.size();
        --q.count_;
      }
      take_released(q.ring_, q.head_, q.count_, released);
      if (q.count_ == q.ring_.size()) {
        std::vector<DubClip> bigger(q.ring_.size() * 2);
        for (size_t i = 0; i < q.count_; ++i) bigger[i] = std::move(q.ring_[(q.head_ + i) % q.ring_.size()]);
        q.ring_.swap(bigger);
        q.head_ = 0;
      }
      const float g = std::isnan(gain) ? 0.0f : std::clamp(gain, 0.0f, 2.0f);
      q.ring_[(q.head_ + q.count_) % q.ring_.size()] = DubClip{std::move(samples), 0, speaker, g};
      ++q.count_;
    }
  }
}

DubSpeakerChange dub_mix_block(DubQueue& q, std::span<float, kDubBlockLen> block) noexcept {
  MutexLock lock(q.mu_);
  size_t filled = 0;
  bool playing = false;
  uint32_t speaker = 0;
  while (filled < block.size() && q.count_ > 0) {
    DubClip& clip = q.ring_[q.head_];
    if (!playing) {
      playing = true;
      speaker = clip.speaker;
    }
    const size_t n = std::min(remaining(clip), block.size() - filled);
    scale_into(block.data() + filled, clip.samples.data() + clip.pos, clip.gain, n);
    clip.pos += n;
    filled += n;
    if (remaining(clip) == 0) {  // its samples stay until the translator's next edit
      q.head_ = q.head_ + 1 == q.ring_.size() ? 0 : q.head_ + 1;
      --q.count_;
    }
  }
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(filled), block.end(), 0.0f);  // past the queued speech
  DubSpeakerChange change;
  if (!q.last_playing_ && playing) {
    change.to = speaker;
  } else if (q.last_playing_ && !playing) {
    change.from = q.last_speaker_;
  } else if (playing && speaker != q.last_speaker_) {
    change.from = q.last_speaker_;
    change.to = speaker;
  } else {
    return change;
  }
  q.last_playing_ = playing;
  q.last_speaker_ = speaker;
  return change;
}

void dub_clear(DubQueue& q) {
  std::vector<std::vector<float>> released;  // freed after the lock is let go
  MutexLock lock(q.mu_);
  released.reserve(q.ring_.size());
  q.count_ = 0;
  take_released(q.ring_, q.head_, q.count_, released);
}

void dub_set_muted(DubQueue& q, uint32_t member, bool muted) {
  std::vector<std::vector<float>> released;
  MutexLock lock(q.mu_);
  if (!muted) {
    q.muted_.erase(member);
    return;
  }
  q.muted_.insert(member);
  // Keeps the other members' clips in order at the front of the ring.
  size_t kept = 0;
  const size_t len = q.ring_.size();
  for (size_t i = 0; i < q.count_; ++i) {
    DubClip& c = q.ring_[(q.head_ + i) % len];
    if (c.speaker == member) continue;
    if (kept != i) std::swap(q.ring_[(q.head_ + kept) % len], c);
    ++kept;
  }
  q.count_ = kept;
  released.reserve(len);
  take_released(q.ring_, q.head_, q.count_, released);
}

bool dub_has_clips(DubQueue& q) {
  MutexLock lock(q.mu_);
  return q.count_ > 0;
}

std::chrono::duration<double> dub_queued_time(DubQueue& q) {
  MutexLock lock(q.mu_);
  size_t queued = 0;
  for (size_t i = 0; i < q.count_; ++i) queued += remaining(q.ring_[(q.head_ + i) % q.ring_.size()]);
  return std::chrono::duration<double>(static_cast<double>(queued) / 48000.0);
}

}  // namespace hv::session
