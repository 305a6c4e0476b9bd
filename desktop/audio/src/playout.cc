/*
 * Carries received sound frames to an output device in two halves that share one set of cells. The
 * feeder half pushes frames into the jitter buffer and tops up a ring of 48 kHz stereo; the render
 * half empties that ring through a resampler. Two atomics link them besides the ring: the rate
 * correction goes to the render half, and the count of consumed frames comes back so that the
 * feeder notices a device that has stopped.
 */
#include "desktop/audio/playout.h"

#include <algorithm>
#include <cmath>

namespace hv::audio {

namespace {

constexpr double kStallMs = 500;

// The ring keeps two device blocks plus 2176 frames (about 45 ms).
size_t target_fill(const PlayoutFeeder& f) { return 2 * f.block_frames_48k + 4352; }

void refresh_status(PlayoutFeeder& f) {
  const JitterBuffer& jb = *f.buffer;
  PlayoutStatus& s = f.status;
  s.active = jb.active;
  s.codec_label = jb.last_codec ? codec_label(*jb.last_codec) : std::string_view();
  s.avg_depth_ms = jb.avg_depth_ms;
  s.target_ms = jb.reported_target_ms[0];
  // The fill counts values, two a frame: 4352 values are 2176 frames, or 45.3 ms.
  s.ring_ms = static_cast<double>(f.cells->ring.fill()) / 2 / 48000 * 1000;
  s.device_latency_ms = f.device_latency_ms;
  s.max_gap_ms = jb.max_gap_ms;
  s.blocks_concealed = jb.counters.blocks_concealed;
  s.underruns = jb.counters.underruns;
  s.catch_ups = jb.counters.catch_ups;
  s.late = jb.counters.late;
  s.total_delay_ms = 0;
  if (jb.active) {
    s.total_delay_ms = s.ring_ms + s.device_latency_ms;
    if (jb.state == JitterState::kPlaying && jb.have_max) {
      s.total_delay_ms += jitter_buffer_depth(jb) * 20.0 + 4.0 / 3.0;  // plus the 64-frame tail
    }
  }
}

}  // namespace

PlayoutRender::PlayoutRender(std::shared_ptr<PlayoutCells> cells, std::unique_ptr<PlayoutResampler> resampler)
    : cells_(std::move(cells)), resampler_(std::move(resampler)) {}

bool PlayoutRender::render_add(std::span<float> buffer, uint16_t channels, float gain) noexcept {
  return playout_render(*this, buffer, channels, gain);
}

Playout playout_new(double device_rate, uint32_t max_block, double device_latency_ms) {
  auto cells = std::make_shared<PlayoutCells>();
  auto feeder = std::make_unique<PlayoutFeeder>();
  feeder->buffer = jitter_buffer_new();
  jitter_buffer_set_target(*feeder->buffer, 200);
  feeder->buffer->cap_ms = 800;
  feeder->buffer->fast_adapt = true;
  feeder->cells = cells;
  // Rounded up so a device block is never underestimated: 512 frames at 44100 Hz are 557.3, taken
  // as 558, for a target fill of 1116 + 4352 = 5468 values.
  feeder->block_frames_48k = static_cast<uint64_t>(std::ceil(max_block * 48000.0 / device_rate));
  feeder->device_latency_ms = device_latency_ms;
  // This pointer shares ownership of the whole cells while pointing at the ring inside, so the
  // resampler keeps both alive.
  auto resampler = playout_resampler_new(std::shared_ptr<SampleRing>(cells, &cells->ring), device_rate,
                                         std::max<size_t>(max_block, 4096));
  return {std::move(feeder), std::make_unique<PlayoutRender>(cells, std::move(resampler))};
}

void playout_feed(PlayoutFeeder& f, std::vector<Bytes>& queue, double now) {
  JitterBuffer& jb = *f.buffer;
  for (const Bytes& frame : queue) jitter_buffer_push(jb, frame, now);
  queue.clear();

  const uint64_t consumed = f.cells->consumed.load(std::memory_order_acquire);
  // The time moves only when the count does, so its age is how long the device has stood still.
  if (consumed != f.consumed_seen || f.consumed_seen_at < 0) {
    f.consumed_seen = consumed;
    f.consumed_seen_at = now;
  }

  SampleRing& ring = f.cells->ring;
  // Room for a whole staging block is required first, since a pull takes audio out of the jitter
  // buffer that could not be put back.
  while (ring.fill() < target_fill(f) && ring.free_space() >= f.staging.size()) {
    const JitterPull r = jitter_buffer_pull(jb, f.staging, now);
    ring.write(std::span(f.staging).first(2 * r.frames));
  }

  if (now - f.consumed_seen_at > kStallMs) {
    // No device takes audio: keep the buffer running in real time so that
    // it does not grow.
    if (f.free_run_at < 0) f.free_run_at = now;
    // 50 ms behind means two pulls of 960 frames, with 10 ms left for a later feed.
    while (now - f.free_run_at >= 20) {
      const JitterPull r = jitter_buffer_pull(jb, f.staging, now);
      f.free_run_at += static_cast<double>(r.frames) * 20 / 960;
    }
  } else {
    f.free_run_at = -1;
  }

  f.cells->rate_ratio.store(jb.rate_ratio, std::memory_order_relaxed);
  refresh_status(f);
}

bool playout_render(PlayoutRender& p, std::span<float> buffer, uint16_t channels, float gain) noexcept {
  p.resampler_->correction = p.cells_->rate_ratio.load(std::memory_order_relaxed);
  const bool heard = resampler_add_to_device(*p.resampler_, buffer, channels, gain);
  // Frames are counted even when they were silent, so an empty ring is not mistaken for a stalled
  // device.
  p.cells_->consumed.fetch_add(buffer.size() / std::max<uint16_t>(channels, 1), std::memory_order_release);
  return heard;
}

}  // namespace hv::audio
