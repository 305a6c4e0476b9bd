// The session's DAW receive link as the session engine uses it: the audio
// subsystem's receiver of the host's DAW audio on its own relay link. [any]:
// implementations lock themselves.
#pragma once

namespace hv::session {

struct DawDelay {
  bool has_delay = false;  // the DAW audio plays from its own source with a delay above 0
  double delay_ms = 0;
};

class DawLink {
 public:
  virtual ~DawLink() = default;
  // The DAW playout's target: 120 ms in low-delay mode, 200 ms otherwise.
  virtual void set_low_delay(bool on) = 0;
  virtual DawDelay delay() = 0;
  // Whether the member's DAW plug-in plays the DAW audio itself.
  virtual bool plugin_fresh() noexcept { return false; }
  // The member's choices from the settings: whether the DAW audio is played,
  // and at what volume (0.0 to 2.0); read by the DAW playout.
  virtual void set_playback(bool /*on*/) {}
  virtual void set_volume(float /*volume*/) {}
};

}  // namespace hv::session
