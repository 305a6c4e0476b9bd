// QuicPathState: the record of a relay link's optional QUIC media path,
// shared by the link, its QUIC task, the send queues, the session and the
// settings apply. Each locked field has its own lock, never held together
// with another; the flags and counters are single atomics. [any]
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/mutex.h"
#include "desktop/relay/src/video_send_history.h"
#include "desktop/relay/src/wake_signal.h"

namespace hv::relay {

// What a QUIC connection tells about its path: the smoothed round trip and
// the totals of packets sent and declared lost.
struct QuicConnectionStats {
  std::chrono::nanoseconds rtt{};
  uint64_t packets_sent = 0;
  uint64_t packets_lost = 0;
};

// The connection of a QUIC path that is up.
class QuicConnection {
 public:
  virtual ~QuicConnection() = default;
  virtual void close(uint64_t app_error_code, std::string_view reason) = 0;
  virtual QuicConnectionStats stats() const { return {}; }
};

inline constexpr std::string_view kQuicStatusOff = "off";
inline constexpr std::string_view kQuicStatusNoAddress = "off (no QUIC address from the site)";
inline constexpr std::string_view kQuicStatusWebSocketOnly = "off (WebSocket only)";

struct QuicPathState {
  WakeSignal datagram_wake;  // the datagram writer's wake
  WakeSignal kick;           // tells the QUIC task to look at `enabled` again

  Mutex conn_mu;
  std::shared_ptr<QuicConnection> conn GUARDED_BY(conn_mu);
  Mutex history_mu;
  VideoSendHistory send_history GUARDED_BY(history_mu);
  mutable Mutex status_mu;
  std::string status GUARDED_BY(status_mu){kQuicStatusOff};
  Mutex address_mu;
  std::string address GUARDED_BY(address_mu);
  Mutex queue_mu;
  std::deque<Bytes> datagram_queue GUARDED_BY(queue_mu);

  std::atomic<uint64_t> attempts{0};
  std::atomic<uint64_t> fallbacks{0};
  std::atomic<uint64_t> datagrams_sent{0};
  std::atomic<uint64_t> datagrams_received{0};
  std::atomic<uint64_t> nack_tx{0};
  std::atomic<uint64_t> nack_rx{0};
  std::atomic<uint64_t> resent{0};
  std::atomic<uint64_t> key_tx{0};
  std::atomic<uint64_t> too_large{0};
  std::atomic<uint64_t> rtt_ms{0};
  std::atomic<uint64_t> last_sent_packets{0};
  std::atomic<uint64_t> last_lost_packets{0};
  std::atomic<int32_t> down_loss_pm{-1};
  std::atomic<int32_t> room_loss_pm{-1};
  std::atomic<int32_t> up_loss_pm{-1};
  std::atomic<int32_t> own_loss_pm{-1};
  std::atomic<bool> path_up{false};
  std::atomic<bool> enabled{true};
};

// A new record: status "off", counters 0, losses -1, path down; `enabled` is
// false only when HV_TRANSPORT is exactly "wss" (read once per call).
std::shared_ptr<QuicPathState> quic_state_new();
// The same with `enabled` given, for tests and callers that read the variable themselves.
std::shared_ptr<QuicPathState> quic_state_new(bool enabled);

void quic_set_status(QuicPathState& state, std::string text);
std::string quic_status_text(const QuicPathState& state);
// Marks the path down, closes its connection (code 0, "bye") if there is one
// and empties the datagram queue.
void quic_path_close(QuicPathState& state);

}  // namespace hv::relay
