// The dubbed-speech queue: clips of translated speech, each of one member at
// one gain, played one after another into the voice step's 20 ms dub block.
// The translator [hv-translate] pushes, mutes and clears; the voice step
// [hv-voice] mixes. Every operation holds the queue's one mutex for its
// whole run and takes no other lock. Mixing never allocates or frees: a
// finished clip's samples are released by the next push, mute or clear.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/mutex.h"

namespace hv::session {

inline constexpr size_t kDubBlockLen = 960;            // 20 ms at 48 kHz
inline constexpr size_t kDubMaxQueuedLen = 48000 * 20;  // samples kept before a push drops the oldest

struct DubClip {
  std::vector<float> samples;  // 48 kHz mono, owned
  size_t pos = 0;              // samples already played
  uint32_t speaker = 0;
  float gain = 1;              // 0..2
};

// Whose voice to bring back (from) and whose to lower (to); both absent when
// the block changed nothing.
struct DubSpeakerChange {
  std::optional<uint32_t> from;
  std::optional<uint32_t> to;
  bool operator==(const DubSpeakerChange&) const = default;
};

class DubQueue {
 public:
  DubQueue();

 private:
  friend void dub_push(DubQueue&, uint32_t, std::vector<float>, float);
  friend DubSpeakerChange dub_mix_block(DubQueue&, std::span<float, kDubBlockLen>) noexcept;
  friend void dub_clear(DubQueue&);
  friend void dub_set_muted(DubQueue&, uint32_t, bool);
  friend bool dub_has_clips(DubQueue&);
  friend std::chrono::duration<double> dub_queued_time(DubQueue&);

  // The queued clips are ring_[(head_ + i) % ring_.size()] for i < count_;
  // slots outside that range may still hold played samples until released.
  Mutex mu_;
  std::vector<DubClip> ring_ GUARDED_BY(mu_);
  size_t head_ GUARDED_BY(mu_) = 0;
  size_t count_ GUARDED_BY(mu_) = 0;
  std::set<uint32_t> muted_ GUARDED_BY(mu_);
  bool last_playing_ GUARDED_BY(mu_) = false;
  uint32_t last_speaker_ GUARDED_BY(mu_) = 0;
};

// Queues a clip of `speaker`'s speech at `gain` (held to 0..2; not a number
// gives 0); dropped when the speaker is muted or the clip is empty. While
// more than 20 s remain queued, the oldest clips go first. [hv-translate]
void dub_push(DubQueue& q, uint32_t speaker, std::vector<float> samples, float gain);
// Fills `block` with the next 960 samples of the queue (silence where none)
// and reports the change of the dubbed speaker. [hv-voice]
DubSpeakerChange dub_mix_block(DubQueue& q, std::span<float, kDubBlockLen> block) noexcept;
// Drops every clip; the next block still reports the end of the dub.
void dub_clear(DubQueue& q);
// Muting drops the member's queued clips and refuses later ones.
void dub_set_muted(DubQueue& q, uint32_t member, bool muted);
bool dub_has_clips(DubQueue& q);
// The samples still to play, as time at 48 kHz.
std::chrono::duration<double> dub_queued_time(DubQueue& q);

}  // namespace hv::session
