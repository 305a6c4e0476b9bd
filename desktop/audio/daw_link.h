// The DAW receive link as the session and the voice audio use it: the
// receiver of the host's DAW stream on a relay link of its own, with its own
// playout, the choice of where the member hears the DAW audio from, and the
// relay copy of the member's own stream for the program mix. The link itself
// lives in desktop/audio/daw/; session tests stand in their own. [any]:
// implementations lock themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/audio/sound_block_sink.h"
#include "desktop/audio/voice_session.h"

namespace hv::audio {

// A copy of the link's state; the playout figures are the feeder's last status.
struct DawLinkStatus {
  std::string host_name;
  std::string codec_label;
  std::string source = "voice";  // "app", "plugin" or "voice"
  std::string playout_codec;
  double avg_depth_ms = 0;
  double total_delay_ms = 0;
  double kbps = 0;
  double loss = 0;
  uint64_t blocks_concealed = 0;
  uint64_t underruns = 0;
  uint64_t catch_ups = 0;
  uint64_t late = 0;
  double ring_ms = 0;
  double device_latency_ms = 0;
  double max_gap_ms = 0;
  uint32_t target_ms = 0;
  bool active = false;
  int64_t host_uid = 0;
  double delay_ms = 0;  // smoothed delay of the chosen source
  uint32_t host_peer = 0;
  float daw_volume_copy = 1.0f;
  bool welcomed = false;
  bool daw_audio_copy = true;
  bool plugin_fresh = false;
  bool operator==(const DawLinkStatus&) const = default;
};

class DawLink {
 public:
  virtual ~DawLink() = default;
  // The playout's target: 120 ms in low-delay mode, 200 ms otherwise.
  virtual void set_low_delay(bool on) = 0;
  virtual DawLinkStatus snapshot() = 0;
  // Whether the DAW audio is heard from the app or the plug-in with a delay above 0.
  virtual bool has_delay() = 0;
  // Whether the member's plug-in plays the DAW audio itself. [audio] Never blocks.
  virtual bool plugin_fresh() noexcept = 0;
  // A new playout for an output device of `rate` Hz, blocks of at most
  // `max_block` frames and `latency`; it replaces the one fed so far.
  virtual DawRender attach(uint32_t rate, uint32_t max_block, std::chrono::milliseconds latency) = 0;
  // Asks the relay for a copy of the member's own DAW stream (or stops
  // asking) and hands it, decoded, to `input`, which is kept from the first call.
  virtual void relay_copy(bool wanted, int64_t own_uid, std::shared_ptr<SoundBlockSink> input) = 0;
  // The member's settings: whether the app plays the DAW audio, at what volume (0 to 2).
  virtual void set_playback(bool on) = 0;
  virtual void set_volume(float volume) = 0;
  // Leaves the relay; a second call does nothing.
  virtual void stop() = 0;
};

}  // namespace hv::audio
