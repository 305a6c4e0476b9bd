// What the media receive path keeps between messages: the release queue of
// rebuilt screen pictures, the arrival window that sets their base delay, the
// viewer's timing figures and counters, the camera senders seen and the last
// pointer message taken. MediaReceiveState lives in RoomState, under the
// room-state lock; MediaReceiveSlots lives in the Session, each field behind
// its own lock or atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/media_clock.h"
#include "base/mutex.h"
#include "desktop/session/media/screen_picture_send.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/ports/frame_sink.h"

namespace hv::session {

inline constexpr size_t kMaxReleaseQueue = 120;
inline constexpr uint64_t kMaxReleaseAheadUs = 1500000;
inline constexpr size_t kMaxClickSamples = 64;
inline constexpr size_t kMaxDisplayDelays = 100000;

struct QueuedPicture {
  uint64_t due_us = 0;
  ReceivedPicture picture;
};

struct ArrivalSample {
  Clock::TimePoint at;
  double delay_ms = 0;
};

// One click-to-picture measurement: the viewer's round trip and the host's part of it.
struct ClickToPicture {
  double click_ms = 0;
  double host_ms = 0;
  bool operator==(const ClickToPicture&) const = default;
};

struct PointerSeen {
  uint32_t sender = 0;
  uint32_t seq = 0;
};

struct MediaReceiveState {
  std::deque<QueuedPicture> release_queue;  // at most 120, each due within 1.5 s
  std::deque<ArrivalSample> arrival_window;  // the last 10 s of screen pictures
  int64_t base_delay_us = 0;
  double max_lateness_ms = 0;  // read and reset by the status report
  std::vector<double> display_delays_ms;
  std::vector<double> av_offsets_ms;
  std::deque<ClickToPicture> c2p_samples;  // at most 64, oldest first
  uint64_t c2p_count = 0;
  uint64_t pictures_completed = 0;
  uint64_t keyframe_requests = 0;  // reset by the status report
  uint64_t screen_rx_bytes = 0;
  std::map<uint32_t, Clock::TimePoint> camera_seen;
  std::optional<PointerSeen> last_pointer;
  // The own camera pictures: the next frame id and the fragments' sequence.
  uint32_t camera_frame_id = 0;
  uint32_t camera_seq = 0;
};

// The session's clock in microseconds for stamps and receive timings.
using MediaClockFn = std::function<uint64_t()>;

struct MediaReceiveSlots {
  // The media clock every receive timing reads; tests replace it before the
  // session's tasks first run.
  MediaClockFn media_now = [] { return media_clock_us(); };
  // media_clock_us of the last remote input taken as host; 0 = none.
  std::atomic<uint64_t> last_remote_input_us{0};

  // The click the next screen picture reports back to its sender.
  Mutex click_mu;
  std::optional<PendingClick> pending_click GUARDED_BY(click_mu);

  Mutex view_stats_mu;
  std::optional<ViewStatsAt> view_stats GUARDED_BY(view_stats_mu);
};

}  // namespace hv::session
