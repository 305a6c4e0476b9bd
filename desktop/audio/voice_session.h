// What the voice audio engine needs of the session it serves and of the
// session's music, recording and clip sources. The session engine implements
// VoiceSession; until it exists, tests drive the engine through their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace hv::audio {

// Samples in one 20 ms voice frame at 48 kHz.
inline constexpr size_t kVoiceFrame = 960;

// A source of music that the playback callback adds into the device buffer
// (the DAW playout, the room sound). [audio] Never blocks or allocates.
class MusicSource {
 public:
  virtual ~MusicSource() = default;
  // Adds `gain` times the next frames into the interleaved `buffer` of
  // `channels` channels; returns whether any of it was non-zero.
  virtual bool render_add(std::span<float> buffer, uint16_t channels, float gain) noexcept = 0;
};

// The DAW audio attached to one output stream, with the live switch and volume.
struct DawRender {
  std::unique_ptr<MusicSource> playout;
  std::shared_ptr<std::atomic<bool>> daw_audio_on;
  std::shared_ptr<std::atomic<float>> daw_volume;
};

// The local recording and the open-door clip buffer. Every call only tries
// its locks and drops the item when busy. [audio]
class AudioTaps {
 public:
  virtual ~AudioTaps() = default;
  virtual bool recorder_is_active() noexcept = 0;
  // Music as stereo pairs and one received-voice value per frame, same frame count.
  virtual void recorder_offer_output(std::span<const float> music_stereo, std::span<const float> voices) noexcept = 0;
  virtual void recorder_offer_mic(std::span<const float> mic) noexcept = 0;
  virtual void clipbuf_push_output(std::span<const float> music, std::span<const float> voices, uint16_t channels,
                                   uint32_t rate) noexcept = 0;
  virtual void clipbuf_push_mic(std::span<const float> mic) noexcept = 0;
};

class VoiceSession {
 public:
  virtual ~VoiceSession() = default;

  // The 20 ms voice step [hv-voice]: takes 960 microphone samples (48 kHz
  // mono; the step may overwrite them with the processed voice) and an
  // optional 960-sample music reference; fills `out` with the voice mix
  // (first 960) and the dubbed speech (last 960). Never waits.
  virtual void audio_tick(std::span<float, kVoiceFrame> mic, const float* music_ref,
                          std::span<float, 2 * kVoiceFrame> out) noexcept = 0;

  // Whether the session has a DAW receive link; when it does, the DAW audio
  // at an output stream's rate, for device blocks of at most `max_frames`
  // and the device's latency. [hv-voice]
  virtual std::optional<DawRender> daw_playout_attach(uint32_t /*rate*/, uint32_t /*max_frames*/,
                                                      std::chrono::milliseconds /*latency*/) {
    return std::nullopt;
  }
  virtual bool has_daw_link() { return false; }
  // Whether the DAW plug-in plays the DAW audio itself (then the program leaves it out). [hv-voice]
  virtual bool daw_plugin_fresh() noexcept { return false; }
  // The room sound read at an output stream's rate; nullptr for none. [hv-voice]
  virtual std::unique_ptr<MusicSource> room_sound_reader(uint32_t /*rate*/) { return nullptr; }
  // Whether the member's microphone is open (live, may talk, not muted). [hv-voice]
  virtual bool mic_open() noexcept { return false; }
  // The fill of the voice output queue, every round. [hv-voice]
  virtual void set_voice_out_queue_ms(uint32_t /*ms*/) noexcept {}
  // Records a diagnostics event. [any]
  virtual void log_event(std::string_view /*kind*/, std::string_view /*text*/) {}
  // Recording and clip taps; nullptr for none.
  virtual AudioTaps* taps() noexcept { return nullptr; }
};

}  // namespace hv::audio
