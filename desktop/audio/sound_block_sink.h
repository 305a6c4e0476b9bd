// Where a sound path hands finished 48 kHz stereo blocks for watchers: the
// program mix's inputs (the room sound, the relay copy of the member's own
// DAW stream). The receiving input takes only its own lock and drops
// pushes while it is disabled. [any] Never blocks on I/O.
#pragma once

#include <span>

namespace hv::audio {

class SoundBlockSink {
 public:
  virtual ~SoundBlockSink() = default;
  // Interleaved stereo values, two per frame.
  virtual void push_sounds(std::span<const float> stereo) noexcept = 0;
};

}  // namespace hv::audio
