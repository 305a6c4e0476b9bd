// The session's own part of the voice path: the dubbed-speech queue, the
// echo measurement of dubbed speech, the talk flag of the last voice step and
// the DAW receive link slot. Each piece behind its own lock or atomic.
#pragma once

#include <atomic>
#include <memory>

#include "base/mutex.h"
#include "desktop/audio/daw_link.h"
#include "desktop/session/dub_queue.h"

namespace hv::session {

// How much of the dubbed speech the microphone processing removes.
struct DubEchoMeter {
  float raw_energy = 0;    // sum of the microphone block energies before processing
  float clean_energy = 0;  // sum of the block energies after processing
  uint32_t blocks = 0;
};

struct VoiceState {
  // Shared with the attached translator, which fills it.
  const std::shared_ptr<DubQueue> dub = std::make_shared<DubQueue>();
  Mutex meter_mu;
  DubEchoMeter meter GUARDED_BY(meter_mu);
  // The talk flag of the last voice step, used when the room state is busy.
  std::atomic<bool> talk{false};
  // Voice steps that found the room state busy and kept the last talk flag.
  std::atomic<uint64_t> talk_busy{0};
  std::atomic<uint32_t> out_queue_ms{0};

  Mutex daw_mu;
  std::shared_ptr<audio::DawLink> daw GUARDED_BY(daw_mu);
  // Whether the session asked the DAW link for the relay copy of its own stream.
  std::atomic<bool> daw_copy_asked{false};
};

}  // namespace hv::session
