// What the DAW receive link's thread, its event application and its
// operations share. Private to the link and its tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/audio/daw/relay_daw_link.h"
#include "desktop/audio/daw/src/daw_listener_stats.h"
#include "desktop/audio/daw/src/relay_copy_reader.h"
#include "desktop/audio/playout.h"
#include "desktop/e2e/peer_records.h"

namespace hv::audio {

inline constexpr size_t kMaxDawQueue = 1500;
inline constexpr size_t kMaxDawFrameLen = 16384;

struct DawShared {
  e2e::DawHostFields host;
  std::string codec_label;  // at most 48 characters
  std::string source = "voice";
  PlayoutStatus playout;  // the feeder's status after the last feed
  double delay_ms = 0;
  float daw_volume_copy = 1.0f;
  bool welcomed = false;
  bool daw_audio_copy = true;
  bool plugin_fresh = false;
  std::vector<Bytes> queue;  // received frames waiting for the thread
  std::string session_id;    // at most 64 characters
  RelayCopyReader relay_copy_reader;
  std::unique_ptr<PlayoutFeeder> feeder;
  ListenerHistory history;  // of `feeder`
  double plugin_delay_ms = 0;
  std::optional<Clock::TimePoint> plugin_read_at;
  e2e::PeerUidMap peer_uids;
  std::shared_ptr<SoundBlockSink> program_sink;
};

struct RelayDawLink::State {
  State(Clock& c, DawLinkOptions o, bool audio_on)
      : clock(c), started(c.now()), options(std::move(o)),
        daw_audio_on(std::make_shared<std::atomic<bool>>(audio_on)) {}

  Clock& clock;
  const Clock::TimePoint started;
  const DawLinkOptions options;
  relay::RelayLink relay;  // the send side; set once at start
  std::atomic<bool> stop_flag{false};
  const std::shared_ptr<std::atomic<bool>> daw_audio_on;
  const std::shared_ptr<std::atomic<float>> daw_volume = std::make_shared<std::atomic<float>>(1.0f);
  std::atomic<uint64_t> attach_count{0};
  std::atomic<int64_t> own_uid{0};
  std::atomic<bool> low_delay{false};
  std::atomic<bool> relay_copy_wanted{false};
  std::atomic<bool> plugin_fresh{false};  // copy of DawShared::plugin_fresh for the audio threads

  Mutex relay_slot_mu;  // taken alone
  std::optional<relay::RelayLink> relay_slot GUARDED_BY(relay_slot_mu);

  Mutex mu;  // before opener_mu
  DawShared shared GUARDED_BY(mu);
  Mutex opener_mu;
  DawFrameOpener opener GUARDED_BY(opener_mu);

  // Owned by the thread that runs the passes.
  std::vector<Bytes> taken;
  std::optional<double> last_report_read_ms;
  double last_stats_ms = 0;

  // Wakes the pause between passes when the link stops.
  std::mutex pause_mu;
  std::condition_variable pause_cv;
};

// Applies one event of the relay link. [hv-daw]
void daw_link_messages(RelayDawLink::State& st, relay::LinkEvent event);

// Queues a text message with class Control.
void daw_link_send(RelayDawLink::State& st, const std::string& text);

}  // namespace hv::audio
