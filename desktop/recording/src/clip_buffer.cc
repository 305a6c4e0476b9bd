/*
 * Holds a rolling window of encoded pictures and Opus packets, and zeroes their bytes on the way
 * out. Pushing a frame opens or extends a group and then prunes; pruning, clearing and destruction
 * all end in clip_release. Both queues must be oldest first, because pruning stops at the first
 * entry that is young enough.
 */
#include "desktop/recording/src/clip_buffer.h"

#include <atomic>

#include "base/secure_wipe.h"

namespace hv::recording {
namespace {

std::atomic<ClipReleaseHook> release_hook{nullptr};

void release_gop(Gop& g) {
  for (auto& f : g.frames) clip_release(f.bytes);
}

}  // namespace

void clip_release(Bytes& bytes) noexcept {
  if (!bytes.empty()) secure_wipe(bytes.data(), bytes.size());
  // The hook sees the bytes already zeroed but not yet freed.
  if (auto hook = release_hook.load(std::memory_order_relaxed)) hook(bytes);
  Bytes().swap(bytes);
}

void clip_set_release_hook_for_test(ClipReleaseHook hook) { release_hook.store(hook, std::memory_order_relaxed); }

ClipBuffer::~ClipBuffer() { clip_buffer_clear(*this); }

void clip_buffer_push_video(ClipBuffer& b, EncodedFrame frame, Clock::TimePoint now) {
  if (frame.key) {
    b.gops.push_back(Gop{});
    b.gops.back().frames.push_back(std::move(frame));
  } else if (!b.gops.empty()) {
    b.gops.back().frames.push_back(std::move(frame));
  } else {
    clip_release(frame.bytes);
  }
  clip_buffer_prune(b, now);
}

void clip_buffer_prune(ClipBuffer& b, Clock::TimePoint now) {
  // This close to the clock's minimum, subtracting 30 s would overflow, so nothing is pruned.
  if (now.time_since_epoch() < Clock::Duration::min() + kClipKeep) return;
  const auto cutoff = now - kClipKeep;
  // A group goes whole, since its later frames cannot be decoded without its keyframe.
  while (!b.gops.empty() && b.gops.front().frames.front().time < cutoff) {
    release_gop(b.gops.front());
    b.gops.pop_front();
  }
  while (!b.packets.empty() && b.packets.front().time < cutoff) {
    clip_release(b.packets.front().bytes);
    b.packets.pop_front();
  }
}

void clip_buffer_clear(ClipBuffer& b) {
  for (auto& g : b.gops) release_gop(g);
  for (auto& p : b.packets) clip_release(p.bytes);
  b.gops.clear();
  b.packets.clear();
}

}  // namespace hv::recording
