// Playout: a received SoundFrame stream played on an output device. The
// feeding half (PlayoutFeeder) pushes queued frames into its JitterBuffer,
// pulls blocks into a one-second SampleRing of 48 kHz stereo, drains the
// buffer in real time while no device takes audio, and keeps a status. The
// rendering half (PlayoutRender) resamples the ring to the device rate with
// the buffer's rate correction and adds it into the device buffer.
//
// Threads: the feeder belongs to its owner's thread, which serialises every
// call; the render half runs in the device callback [audio]. They share
// only the ring, an atomic rate correction and an atomic count of frames
// rendered. The render half never allocates, locks or waits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "desktop/audio/jitter_buffer.h"
#include "desktop/audio/src/playout_resampler.h"
#include "desktop/audio/src/sample_ring.h"
#include "desktop/audio/voice_session.h"

namespace hv::audio {

struct PlayoutStatus {
  std::string_view codec_label;  // after the last decoded codec; empty before any
  double avg_depth_ms = 0;
  double total_delay_ms = 0;  // 0 while nothing plays
  double kbps = 0;            // filled by the owner's listener statistics
  double loss = 0;
  uint64_t blocks_concealed = 0, underruns = 0, catch_ups = 0, late = 0;
  double ring_ms = 0;
  double device_latency_ms = 0;
  double max_gap_ms = 0;
  uint32_t target_ms = 0;
  bool active = false;
  bool operator==(const PlayoutStatus&) const = default;
};

// Shared between the two halves.
struct PlayoutCells {
  SampleRing ring;
  std::atomic<double> rate_ratio{1.0};
  std::atomic<uint64_t> consumed{0};  // frames rendered; only the render half adds
};

struct PlayoutFeeder {
  std::unique_ptr<JitterBuffer> buffer;
  std::array<float, 2048> staging{};
  PlayoutStatus status;
  std::shared_ptr<PlayoutCells> cells;
  uint64_t consumed_seen = 0;
  double consumed_seen_at = -1;  // set by the first feed
  double free_run_at = -1;       // time cursor of free-running pulls, -1 when not
  uint64_t block_frames_48k = 0;
  double device_latency_ms = 0;
};

class PlayoutRender final : public MusicSource {
 public:
  PlayoutRender(std::shared_ptr<PlayoutCells> cells, std::unique_ptr<PlayoutResampler> resampler);
  // Adds the stream times `gain`: a mono device gets the mean of left and
  // right, a device of two or more channels gets them on channels 0 and 1.
  bool render_add(std::span<float> buffer, uint16_t channels, float gain) noexcept override;
  uint64_t silent_frames() const noexcept { return resampler_->silent_frames.load(std::memory_order_relaxed); }

 private:
  friend bool playout_render(PlayoutRender&, std::span<float>, uint16_t, float) noexcept;
  std::shared_ptr<PlayoutCells> cells_;
  std::unique_ptr<PlayoutResampler> resampler_;
};

struct Playout {
  std::unique_ptr<PlayoutFeeder> feeder;
  std::unique_ptr<PlayoutRender> render;
};

// A playout for a device of `device_rate` Hz whose largest block is
// `max_block` frames, with `device_latency_ms` of output latency; its buffer
// aims at 200 ms, adapts fast and is capped at 800 ms.
Playout playout_new(double device_rate, uint32_t max_block, double device_latency_ms);

// Pushes and empties `queue` (oldest first), tops the ring up, free-runs
// after 500 ms without rendering, publishes the rate correction and
// refreshes the status. [owner]
void playout_feed(PlayoutFeeder& feeder, std::vector<Bytes>& queue, double now);

// Adds the stream into the interleaved `buffer` of `channels` channels;
// returns whether anything non-zero was added. [audio]
bool playout_render(PlayoutRender& render, std::span<float> buffer, uint16_t channels, float gain) noexcept;

}  // namespace hv::audio
