/*
 * Does the work of the audio device callbacks. Capture folds each frame to mono and queues it for
 * the microphone; playback mixes DAW and room music with voice and dub into the device's buffer.
 * Voice lowers the music through the ducker, and the lowered music also goes to a reference ring.
 * An active recorder or clip buffer receives music and voice separately. Both directions stamp a
 * heartbeat, and the code works in floats, converting 16-bit samples at the edges.
 */
#include "desktop/audio/device_callbacks.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace hv::audio {
namespace {
constexpr float kI16Scale = 1.0f / 32768.0f;

template <class T, class Conv>
void capture_mono(CaptureSink& sink, std::span<const T> samples, Conv conv) noexcept {
  // Stamped before the lock, so waiting for the ring does not hide that the device called.
  sink.heartbeat->last_capture_ms.store(heartbeat_now_ms(), std::memory_order_relaxed);
  // Zero channels count as one; otherwise the loop would never advance and the mean would divide
  // by zero.
  const size_t ch = std::max<uint16_t>(sink.channels, 1);
  MutexLock lock(sink.mic_ring->mu);
  for (size_t i = 0; i < samples.size(); i += ch) {
    float sum = 0.0f;
    for (size_t j = i; j < std::min(i + ch, samples.size()); ++j) sum += conv(samples[j]);
    sink.mic_ring->push(sum / static_cast<float>(ch));
  }
  // Caps the backlog once per buffer, after all pushes.
  sink.mic_ring->trim_to(sink.bound);
}
}  // namespace

void capture_sink(CaptureSink& sink, std::span<const float> samples) noexcept {
  capture_mono(sink, samples, [](float x) { return x; });
}

void capture_sink(CaptureSink& sink, std::span<const int16_t> samples) noexcept {
  capture_mono(sink, samples, [](int16_t x) { return static_cast<float>(x) * kI16Scale; });
}

void capture_data_callback(CaptureSink& sink, const platform::SampleBuffer& buffer) noexcept {
  if (buffer.format == platform::SampleFormat::kI16) {
    capture_sink(sink, std::span<const int16_t>(buffer.i16()));
  } else {
    capture_sink(sink, std::span<const float>(buffer.f32()));
  }
}

void peak_meter_callback(std::atomic<float>& level, const platform::SampleBuffer& buffer) noexcept {
  float peak = 0.0f;
  if (buffer.format == platform::SampleFormat::kI16) {
    for (int16_t s : buffer.i16()) peak = std::max(peak, std::fabs(static_cast<float>(s) * kI16Scale));
  } else {
    for (float s : buffer.f32()) {
      // Skips infinities, which would otherwise show as full level.
      if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
    }
  }
  const float old = level.load(std::memory_order_relaxed);
  // Rises at once and falls by 15 % a callback: after a peak of 1.0, silence gives 0.85, then
  // 0.7225.
  level.store(std::max(std::min(peak, 1.0f), old * 0.85f), std::memory_order_relaxed);
}

RenderContext::RenderContext(const Clock& clock_, uint32_t rate_, uint16_t channels_)
    : clock(clock_), state(rate_), channels(channels_), rate(rate_) {
  const size_t ch = std::max<uint16_t>(channels, 1);
  // Reserved up front so that rendering up to kMaxRenderFrames frames does not allocate in the
  // callback.
  state.scratch.reserve(kMaxRenderFrames * ch);
  state.voice_taps.reserve(kMaxRenderFrames);
  state.music_pairs.reserve(kMaxRenderFrames * 2);
}

int16_t float_to_i16(float x) noexcept {
  const float y = std::clamp(x * 32767.0f, -32768.0f, 32767.0f);
  // The clamp lets not-a-number through, and converting that to an integer is undefined, so it
  // becomes 0. Other values are cut towards zero: 0.5 gives 16383.
  return static_cast<int16_t>(std::isnan(y) ? 0.0f : y);
}

// Fills the buffer from whatever is queued. The locks are taken in the order state, voice, dub,
// reference and held to the end; code that takes several of them must keep that order, or the two
// can deadlock.
void playback_render(RenderContext& ctx, std::span<float> buffer) noexcept {
  ctx.heartbeat->last_render_ms.store(heartbeat_now_ms(), std::memory_order_relaxed);
  const size_t channels = std::max<uint16_t>(ctx.channels, 1);
  const size_t frames = buffer.size() / channels;

  const auto now = ctx.clock.now();
  if (ctx.last_callback && ctx.rate > 0) {
    const auto buffer_time = std::chrono::duration<double>(static_cast<double>(frames) / ctx.rate);
    // 480 frames at 48 kHz last 10 ms, so a gap counts once callbacks lie more than 40 ms apart.
    const auto limit = 3 * buffer_time + std::chrono::milliseconds(10);
    if (now - *ctx.last_callback > limit) RENDER_GAPS.fetch_add(1, std::memory_order_relaxed);
  }
  ctx.last_callback = now;

  MutexLock state_lock(ctx.state_mu);
  RenderState& st = ctx.state;
  st.duck_target = talk_duck_target(ctx.talk_duck_db ? ctx.talk_duck_db->load(std::memory_order_relaxed) : 0);
  st.scratch.assign(frames * channels, 0.0f);  // keeps its capacity

  bool music = false;
  if (st.daw && st.daw->playout) {
    // When the plugin plays the DAW itself, adding it here would make it sound twice.
    music = st.daw->daw_audio_on->load(std::memory_order_relaxed) &&
            !ctx.plugin_plays_daw->load(std::memory_order_relaxed);
    if (music) {
      st.daw->playout->render_add(st.scratch, ctx.channels, st.daw->daw_volume->load(std::memory_order_relaxed));
    }
  }
  // The call stands before the "or", so the room is mixed in even when the DAW has already set the
  // flag.
  if (st.room) music = st.room->render_add(st.scratch, ctx.channels, 1.0f) || music;

  MutexLock voice_lock(ctx.voice_ring->mu);
  MutexLock dub_lock(ctx.dub_ring->mu);
  MutexLock ref_lock(ctx.music_ref_ring->mu);
  // Decided once per buffer, so the voice copy is either collected for every frame or for none.
  const bool taps = ctx.taps && (ctx.taps->recorder_is_active() || CLIPBUF_RUNNING.load(std::memory_order_relaxed));
  st.voice_taps.clear();

  for (size_t f = 0; f < frames; ++f) {
    float v = 0.0f;
    ctx.voice_ring->pop(v);
    if (taps) st.voice_taps.push_back(v);
    const float g = st.ducker.step(v, st.duck_target);
    float* frame_music = st.scratch.data() + f * channels;
    if (music) {
      float sum = 0.0f;
      for (size_t j = 0; j < channels; ++j) sum += frame_music[j];
      // Mono music after ducking but before voice and dub: 0.4 and 0.2 at gain 0.5 give 0.15.
      ctx.music_ref_ring->push(sum * g / static_cast<float>(channels));
    }
    float d = 0.0f;
    ctx.dub_ring->pop(d);
    float* out = buffer.data() + f * channels;
    // The gain applies to the music alone; the sum is clamped, so 0.9 plus a voice of 0.3 comes
    // out as 1.0.
    for (size_t j = 0; j < channels; ++j) out[j] = std::clamp(frame_music[j] * g + (v + d), -1.0f, 1.0f);
  }
  // Values past the last whole frame are not audio; keep them silent.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels), buffer.end(), 0.0f);
  // Keeps at most half a second of reference if its reader falls behind.
  ctx.music_ref_ring->trim_to(ctx.rate / 2);

  if (taps) {
    if (ctx.taps->recorder_is_active()) {
      const size_t n = std::min(st.scratch.size() / channels, st.voice_taps.size());
      st.music_pairs.clear();
      for (size_t f = 0; f < n; ++f) {
        st.music_pairs.push_back(st.scratch[f * channels]);
        // The recorder takes stereo: mono is doubled, and channels past the second are left out.
        // The scratch still holds the music before ducking.
        st.music_pairs.push_back(st.scratch[f * channels + (channels > 1 ? 1 : 0)]);
      }
      ctx.taps->recorder_offer_output(st.music_pairs, std::span<const float>(st.voice_taps).first(n));
    }
    if (CLIPBUF_RUNNING.load(std::memory_order_relaxed)) {
      ctx.taps->clipbuf_push_output(st.scratch, st.voice_taps, static_cast<uint16_t>(channels), ctx.rate);
    }
  }
}

void playback_render_callback(RenderContext& ctx, std::vector<float>& scratch,
                              const platform::SampleBuffer& buffer) noexcept {
  if (buffer.format == platform::SampleFormat::kI16) {
    // Rendered into the caller's float scratch, so the conversion below can run after the context
    // lock is released.
    scratch.assign(buffer.num_samples, 0.0f);
    {
      MutexLock lock(ctx.mu);
      playback_render(ctx, scratch);
    }
    auto out = buffer.i16();
    for (size_t i = 0; i < out.size(); ++i) out[i] = float_to_i16(scratch[i]);
  } else {
    MutexLock lock(ctx.mu);
    playback_render(ctx, buffer.f32());
  }
}

void stream_error_callback(std::string_view label, AudioHeartbeat& heartbeat, const platform::AudioError& error) {
  log_warn("HalvernSession::audio", "{}: {}", label, error.text());
  // Only a vanished device sets the flag; other errors are just logged.
  if (error.kind == platform::AudioErrorKind::kDeviceNotAvailable) {
    heartbeat.device_lost.store(true, std::memory_order_relaxed);
  }
}

}  // namespace hv::audio
