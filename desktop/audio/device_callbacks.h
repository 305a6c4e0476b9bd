// The device callbacks of the voice audio engine and the device test. They
// run on the audio back end's stream threads [audio]: they move samples under
// short locks, stamp the heartbeat and never allocate, wait for another
// thread's work or do I/O.
//
// Lock order inside the playback callback: RenderContext::mu, RenderContext::
// state_mu, voice_ring, dub_ring, music_ref_ring.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/src/float_queue.h"
#include "desktop/audio/talk_duck.h"
#include "desktop/audio/voice_session.h"
#include "platform/audio/audio_device.h"

namespace hv::audio {

// The state a capture callback is bound to.
struct CaptureSink {
  std::shared_ptr<AudioHeartbeat> heartbeat;
  std::shared_ptr<FloatQueue> mic_ring;
  size_t bound = 0;      // input rate / 2
  uint16_t channels = 1;
};

// Appends one mono value per frame (the frame's mean) to mic_ring and keeps at
// most `bound` values. 16-bit samples are scaled by 1/32768 first.
void capture_sink(CaptureSink& sink, std::span<const float> samples) noexcept;
void capture_sink(CaptureSink& sink, std::span<const int16_t> samples) noexcept;
void capture_data_callback(CaptureSink& sink, const platform::SampleBuffer& buffer) noexcept;

// Level meter: level = max(min(peak, 1), level * 0.85), skipping non-finite values.
void peak_meter_callback(std::atomic<float>& level, const platform::SampleBuffer& buffer) noexcept;

// The music of one output stream and the ducking that follows the voices.
struct RenderState {
  explicit RenderState(uint32_t rate) : ducker(rate) {}
  std::vector<float> scratch;      // reserved for kMaxRenderFrames frames
  std::vector<float> voice_taps;   // the voices of a callback while a tap runs
  std::vector<float> music_pairs;  // stereo pairs for the recorder
  std::optional<DawRender> daw;
  std::unique_ptr<MusicSource> room;
  float duck_target = 1.0f;
  TalkDucker ducker;
};

inline constexpr size_t kMaxRenderFrames = 8192;

struct RenderContext {
  RenderContext(const Clock& clock, uint32_t rate, uint16_t channels);

  Mutex mu ACQUIRED_BEFORE(state_mu);  // held for the whole playback callback
  const Clock& clock;
  std::optional<Clock::TimePoint> last_callback;
  std::shared_ptr<AudioHeartbeat> heartbeat;
  Mutex state_mu;
  RenderState state;
  std::shared_ptr<std::atomic<bool>> plugin_plays_daw;
  // The live talk-ducking setting in dB, the program's (App's); null: none.
  std::shared_ptr<const std::atomic<uint32_t>> talk_duck_db;
  std::shared_ptr<FloatQueue> voice_ring, dub_ring, music_ref_ring;
  AudioTaps* taps = nullptr;
  uint16_t channels;
  uint32_t rate;
};

// Fills all of `buffer` (interleaved, whole frames) from the voices, the
// dubbed speech and the ducked music; feeds music_ref_ring and the taps.
void playback_render(RenderContext& ctx, std::span<float> buffer) noexcept;
// The device-format entry points: 16-bit goes through `scratch` (sized by the
// caller beforehand to the largest buffer) and is clamped and truncated.
void playback_render_callback(RenderContext& ctx, std::vector<float>& scratch,
                              const platform::SampleBuffer& buffer) noexcept;

// Logs "<label>: <error>" and sets device_lost when the device is gone.
void stream_error_callback(std::string_view label, AudioHeartbeat& heartbeat, const platform::AudioError& error);

// 16-bit output conversion: clamp(x * 32767, -32768, 32767) truncated toward zero.
int16_t float_to_i16(float x) noexcept;

}  // namespace hv::audio
