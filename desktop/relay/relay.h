// The relay link: the program's one connection to a relay of the service for
// one session (and one more, receive-only, for the DAW copy). Producers on
// any thread queue messages with relay_send; the link's tasks on the relay
// run time (RelayRuntime) dial through an optional HTTP proxy, open TLS and
// the WebSocket, write the queues in paced bursts, hand what the relay sends
// to the owner as LinkEvents, and reconnect with backoff until relay_leave or
// the service ends the link. No call here blocks; the access token is never
// written to a log line, an error text or an EndReason.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/result.h"
#include "desktop/relay/src/link_events.h"
#include "desktop/relay/quic_path_state.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/relay/src/relay_stats.h"
#include "desktop/relay/relay_types.h"
#include "desktop/relay/src/send_queues.h"
#include "desktop/relay/src/wake_signal.h"

namespace hv::relay {

// What one connection needs: the relay's WebSocket URL and the access token.
struct RelayTicket {
  std::string url;
  std::string token;  // secret: travels only in the WebSocket request
};

using TicketResult = Result<RelayTicket, std::string>;

struct JoinFlags {
  bool screen_refused = false;
  bool control_refused = false;
  bool operator==(const JoinFlags&) const = default;
};

struct RelayPosition {
  std::string relay_id;
  uint64_t epoch = 0;
  bool operator==(const RelayPosition&) const = default;
};

// How a link asks its owner for connection data. Called from the link's
// tasks and from the owner's threads: implementations are thread-safe. [any]
class RelayTicketSource {
 public:
  virtual ~RelayTicketSource() = default;
  // Asks for a ticket for one connection attempt. `done` is called once, on
  // any thread, now or later; the link does not wait for it after a stop. The
  // errors "ended", "removed" and "signed_out" end the link; others are retried.
  virtual void fetch_ticket(std::function<void(TicketResult)> done) = 0;
  virtual JoinFlags join_flags() = 0;
  virtual std::optional<std::string> quic_address() = 0;
  // Changes whenever the source dropped its join data because of a move.
  virtual uint64_t relay_generation() = 0;
  virtual RelayPosition relay_position() = 0;
  // A valid move message; true when the source took it.
  virtual bool on_relay_move(uint64_t epoch, std::string_view relay_id, std::string_view ws_url) = 0;
  // The relay closed with "moved" (4012).
  virtual void on_relay_moved() = 0;
};

// The shared parts of one link, held by its handle and by its tasks.
struct LinkState {
  LinkState(RelayRuntime& rt, std::shared_ptr<QuicPathState> quic_state)
      : runtime(rt), queues(stats, video_flushed), quic(std::move(quic_state)) {}

  RelayRuntime& runtime;
  RelayStats stats;
  std::atomic<bool> video_flushed{false};  // the session reads and clears it
  Mutex queues_mu;
  SendQueues queues GUARDED_BY(queues_mu);
  WakeSignal ws_wake;                   // the WebSocket writer's wake
  std::atomic<uint64_t> pace_bps{0};    // video pacing rate; 0 = unpaced
  std::shared_ptr<QuicPathState> quic;  // the optional QUIC path
  WakeSignal stop_wake{WakeSignal::Mode::kLatch};
  std::atomic<bool> stop{false};
  std::atomic<bool> connecting{false};  // an attempt dials or shakes hands
};

// The owner's handle: a small value of shared references.
struct RelayLink {
  std::shared_ptr<LinkState> state;
  std::shared_ptr<LinkEvents> events;  // read until Ended
  std::shared_ptr<RelayTicketSource> tickets;
};

// Starts a link and returns at once, before any connection is tried. `cid` is
// the client id of the query, `proxy` an HTTP proxy "host:port" ("" = direct;
// one with a user part or a scheme other than "http" is refused at each
// attempt), `suffix` appended to the query as it is ("&ver=0.4.12",
// "&mode=recv"). The link connects in the runtime's network environment;
// destroying the runtime ends the link.
RelayLink relay_connect(RelayRuntime& runtime, std::shared_ptr<RelayTicketSource> tickets,
                        std::string cid, std::string proxy, std::string suffix);
RelayLink relay_connect(std::shared_ptr<RelayTicketSource> tickets, std::string cid,
                        std::string proxy, std::string suffix);

// Queues one message and wakes both writers; a message its class refuses is
// dropped without waking anyone. [any]
void relay_send(const RelayLink& link, SendClass cls, Bytes payload);
// The next message for `writer`; `video_allowed` says whether its pacing
// budget allows video. [network]
std::optional<QueuedMessage> relay_dequeue(const RelayLink& link, Writer writer, bool video_allowed);
void relay_queues_reset(const RelayLink& link);

// Probes of the queues, each holding the lock briefly. [any]
Clock::Duration relay_backlog_age(const RelayLink& link);
Clock::Duration relay_video_lateness(const RelayLink& link);
struct VideoBacklog {
  uint64_t bytes = 0;
  Clock::Duration head_age{};
};
VideoBacklog relay_video_backlog(const RelayLink& link);
uint64_t relay_refine_backlog_bytes(const RelayLink& link);
bool relay_video_pending(const RelayLink& link);

// Queues {"t":"leave"} and stops the link 300 ms later; returns at once. The
// owner then receives Ended with kLeft. [any]
void relay_leave(const RelayLink& link);

// The wait before the connection attempt numbered `attempt`: 0 ms for 0, then
// `first`, twice, four times and from 4 on eight times it (250, 500, 1000 and
// 2000 ms as shipped), each plus a jitter of 0..base/4.
std::chrono::milliseconds relay_backoff_delay(uint32_t attempt, Random& random,
                                              std::chrono::milliseconds first = std::chrono::milliseconds(250));

}  // namespace hv::relay
