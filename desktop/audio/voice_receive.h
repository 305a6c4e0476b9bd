// The receive half of the session's voice: one VoiceReceiver per sending peer
// (at most 20) with its Opus decoder, a buffer of packets ordered by sequence
// number and an adaptive playout delay, and the 20 ms mix of all voices with
// in-band FEC, loss concealment, drift correction, a ramped gain per peer and
// a soft clip.
//
// The session keeps the VoiceReceiveTable behind its `voice_rx` lock; every
// function here expects the caller to hold it. voice_receive and the resets
// run on the network side and may allocate; voice_mix_decode [hv-voice] never
// allocates. Times are monotonic readings passed in by the caller; the engine
// clock is microseconds of the process-wide media clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "desktop/audio/voice_session.h"

struct OpusDecoder;

namespace hv::audio {

using TimePoint = Clock::TimePoint;

inline constexpr size_t kMaxVoiceSenders = 20;
inline constexpr size_t kMaxBufferedVoicePackets = 201;

struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const noexcept;
};

// Buffered packets ordered by plain unsigned sequence number, in storage
// allocated once: adding, replacing and removing never allocate.
class VoicePacketBuffer {
 public:
  struct Packet {
    uint32_t seq = 0;
    uint64_t sent_us = 0;
    uint16_t len = 0;
    std::array<uint8_t, 1275> data{};
    ByteSpan payload() const { return {data.data(), len}; }
  };

  VoicePacketBuffer();
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const Packet* find(uint32_t seq) const noexcept;
  // Stores or replaces the packet under `seq`; false when full.
  bool put(uint32_t seq, ByteSpan payload, uint64_t sent_us) noexcept;
  bool remove(uint32_t seq) noexcept;
  // The smallest sequence number held; the buffer must not be empty.
  uint32_t smallest() const noexcept;
  // The i-th packet in sequence order.
  const Packet& at(size_t i) const { return slots_[order_[i]]; }
  // Removes every packet for which `drop(seq)` holds; returns how many.
  template <class F>
  size_t remove_if(F drop) noexcept {
    size_t kept = 0, removed = 0;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (drop(slots_[order_[i]].seq)) {
        free_.push_back(order_[i]);
        ++removed;
      } else {
        order_[kept++] = order_[i];
      }
    }
    order_.resize(kept);
    return removed;
  }

 private:
  size_t lower_bound(uint32_t seq) const noexcept;
  std::vector<Packet> slots_;
  std::vector<uint16_t> order_;  // slot indices in sequence order
  std::vector<uint16_t> free_;
};

struct VoiceReceiver {
  std::optional<double> delay_hint;  // ms, from the status report
  std::deque<std::pair<TimePoint, double>> arrival_window;  // (arrival, transit ms), last 4 s
  std::optional<uint32_t> next_seq;
  TimePoint last_arrival;
  std::optional<TimePoint> buffering_since;
  std::optional<TimePoint> span_window_start;
  std::optional<std::pair<uint64_t, TimePoint>> transit;  // (transit_us, transit_at)
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder;
  VoicePacketBuffer packets;
  double min_transit_ms;
  double target_ms = 100.0;
  uint64_t fec_filled = 0;
  uint64_t decoded = 0;
  uint64_t concealed = 0;
  uint64_t late = 0;
  uint64_t dropped = 0;
  double transit_ms = 0.0;
  double min_target_ms = 60.0;
  double max_target_ms = 400.0;
  double min_span_ms;
  double hint_ms = 0.0;
  double applied_hint_ms = 0.0;
  uint64_t resets = 0;
  uint32_t misses = 0;
  float volume = 1.0f;
  float gain = 1.0f;
  float target_gain = 1.0f;
  float level = 0.0f;
  uint32_t pending_drops = 0;
  uint32_t step_count = 0;
  uint32_t late_run = 0;
  bool playing = false;
  std::vector<double> sort_scratch;  // reused by the target computation

  VoiceReceiver();
};

struct VoiceReceiveTable {
  std::map<uint32_t, std::unique_ptr<VoiceReceiver>> receivers;
  std::map<uint32_t, float> volumes;
  bool low_delay = false;
};

// A fresh receiver (48 kHz mono decoder) or "opus decoder: <code>".
Result<std::unique_ptr<VoiceReceiver>, std::string> voice_receiver_new(TimePoint now);
// Files one packet into a receiver by the late, capacity and delay rules.
void voice_receiver_push(VoiceReceiver& r, uint32_t seq, uint64_t sent_us, ByteSpan payload, TimePoint now,
                         uint64_t engine_us);
// Replaces the receiver's state by a fresh one, keeping the hint, counters,
// bounds and volume; false (receiver unchanged) when no decoder can be made.
bool voice_state_reset(VoiceReceiver& r, TimePoint now);
// Files a received voice packet of `peer`; bad payload sizes and a 21st sender are ignored.
void voice_receive(VoiceReceiveTable& table, uint32_t peer, uint32_t seq, uint64_t sent_us, ByteSpan payload,
                   TimePoint now, uint64_t engine_us);
// One 20 ms step of every receiver, mixed and soft-clipped into `out`. [hv-voice]
void voice_mix_decode(VoiceReceiveTable& table, TimePoint now, uint64_t engine_us,
                      std::span<float, kVoiceFrame> out) noexcept;
// Un-ducks the peer whose dubbed translation ended and ducks (0.251) the one now dubbed.
void voice_dub_duck(VoiceReceiveTable& table, std::optional<uint32_t> ended, std::optional<uint32_t> playing) noexcept;

struct VoicePeerTransit {
  bool fresh = false;
  uint64_t transit_us = 0;
};
// The transit of the peer's last played packet; fresh while under a second old.
VoicePeerTransit voice_peer_stats(const VoiceReceiveTable& table, uint32_t peer, TimePoint now);

// The buffered span in ms: (largest (k - next_seq) below 2^31, plus one) x 20; 0 without next_seq.
double voice_buffered_span_ms(const VoiceReceiver& r) noexcept;

struct VoiceReceiverStats {
  uint32_t peer = 0;
  float level = 0;
  double target_ms = 0, transit_ms = 0;
  uint64_t decoded = 0, concealed = 0, fec_filled = 0, late = 0, dropped = 0;
  double span_ms = 0, hint_ms = 0, jitter_ms = 0;
};
VoiceReceiverStats voice_receiver_stats(uint32_t peer, const VoiceReceiver& r);

}  // namespace hv::audio
