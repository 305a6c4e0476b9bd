// A running share of this member's application sound (the audio subsystem
// implements it). [any]
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "desktop/audio/sound_input.h"
#include "desktop/session/ui_state.h"

namespace hv::session {

// The tempo the share hears in what it sends, and the time since its last beat.
struct SoundShareTempo {
  double bpm = 0;
  double since_beat_ms = 0;
};

// A running capture of one source chosen for a sound share; the share holds
// it by shared handle, and the capture stops when the last handle goes.
class SoundCapture {
 public:
  virtual ~SoundCapture() = default;
  // Ends the capture now and waits for its thread, whoever else holds it.
  virtual void stop() {}
};

class SoundShare {
 public:
  virtual ~SoundShare() = default;
  // Tells the room about the share again (after a reconnect).
  virtual void announce() = 0;
  // Stops sending and tells the room the sound stopped.
  virtual void stop() = 0;
  virtual std::optional<SoundShareTempo> tempo() { return std::nullopt; }
  // What the share reports of itself (label, rate, frames, levels, tempo);
  // none from a share that keeps no figures.
  virtual std::optional<MySound> snapshot() { return std::nullopt; }
  // The inputs the share mixes, in the order they were given.
  virtual std::vector<std::shared_ptr<audio::SoundInput>> inputs() const { return {}; }
};

}  // namespace hv::session
