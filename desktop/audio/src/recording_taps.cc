/*
 * Forwards the sound and microphone taps of an AudioTaps caller to the free functions of
 * hv::recording, so the caller depends only on the interface. The adapter holds no state: each
 * call passes its spans straight on and keeps nothing.
 */
#include "desktop/audio/recording_taps.h"

#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"

namespace hv::audio {
namespace {

class RecordingTaps final : public AudioTaps {
 public:
  bool recorder_is_active() noexcept override { return recording::recorder_is_active(); }
  void recorder_offer_output(std::span<const float> music_stereo, std::span<const float> voices) noexcept override {
    recording::recorder_offer_playback(music_stereo, voices);
  }
  void recorder_offer_mic(std::span<const float> mic) noexcept override { recording::recorder_offer_mic(mic); }
  void clipbuf_push_output(std::span<const float> music, std::span<const float> voices, uint16_t channels,
                           uint32_t rate) noexcept override {
    recording::clipbuf_push_sound(music, voices, channels, rate);
  }
  void clipbuf_push_mic(std::span<const float> mic) noexcept override { recording::clipbuf_push_mic(mic); }
};

}  // namespace

AudioTaps& recording_taps() noexcept {
  // Built on the first call, which C++ makes safe between threads; all callers then share this one
  // object.
  static RecordingTaps taps;
  return taps;
}

}  // namespace hv::audio
