// SendQueues: the outgoing queues of one relay link, one per send class, with
// each class's bound, drop rule and maximum age, the pacing schedule of screen
// video and the stale-video flush. Not locked itself: the link keeps it
// behind one lock, held only for a push, a pop or a probe.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/relay/src/relay_stats.h"
#include "desktop/relay/relay_types.h"

namespace hv::relay {

struct QueuedMessage {
  Bytes payload;
  Clock::Duration pace_offset{};  // Video only: scheduled delay after enqueue
  Clock::TimePoint enqueued_at{};
  bool text = false;  // Control messages go out as WebSocket text
  TrafficClass traffic = TrafficClass::kControl;
};

// Which writer asks: the WebSocket writer or the QUIC datagram writer.
enum class Writer { kWebSocket, kQuic };

// The largest message the QUIC writer takes while its path is up.
inline constexpr size_t kQuicMaxMessageLen = 1150;

class SendQueues {
 public:
  static constexpr size_t kInputCap = 256;
  static constexpr size_t kDataCap = 64;
  static constexpr size_t kVoiceCap = 50;
  static constexpr size_t kAudioCap = 50;
  static constexpr size_t kCameraMaxQueued = 64;
  static constexpr uint64_t kCameraVideoBytesLimit = 65536;
  static constexpr uint64_t kRefineBytesLimit = 196608;

  // `stats` and `video_flushed` belong to the link and outlive the queues.
  SendQueues(RelayStats& stats, std::atomic<bool>& video_flushed)
      : stats_(stats), video_flushed_(video_flushed) {}

  // Queues one message; false when its class refused it.
  bool push(SendClass cls, Bytes payload, Clock::TimePoint now, uint64_t pace_bps);
  // The next message for `writer`, or nullopt. `path_up` tells whether the
  // QUIC path is usable; `video_allowed` whether the writer's budget allows video.
  std::optional<QueuedMessage> pop(Writer writer, bool video_allowed, bool path_up,
                                   Clock::TimePoint now);
  // Empties every queue but Data (kept for the next connection).
  void reset();

  Clock::Duration backlog_age(Clock::TimePoint now) const;
  Clock::Duration video_lateness(Clock::TimePoint now) const;
  uint64_t video_bytes() const { return video_bytes_; }
  Clock::Duration video_head_age(Clock::TimePoint now) const;
  uint64_t refine_bytes() const { return refine_bytes_; }
  bool video_pending() const { return !video_.empty() || !refine_.empty(); }
  size_t size() const;

 private:
  void flush_video();

  RelayStats& stats_;
  std::atomic<bool>& video_flushed_;
  std::deque<QueuedMessage> control_, input_, data_, voice_, audio_, video_, camera_, refine_;
  std::optional<QueuedMessage> pointer_slot_;
  uint64_t video_bytes_ = 0;
  uint64_t refine_bytes_ = 0;
};

}  // namespace hv::relay
