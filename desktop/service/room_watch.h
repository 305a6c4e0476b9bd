// The room watch of one joined session (thread "hv-room-watch"): once a
// second it keeps the Open Door memory buffer running while the session is
// an Open Door room (and wipes it when it is not), and every 5 s it reports
// the relay link's quality to the service; while the link is poor it first
// probes other known relays, and it follows the service's answer when the
// session moved to another relay. It ends when the session ends, when
// another session (or none) is current, when no token is stored, and when
// the service answers 401, 403 or 410; ending wipes the buffer unless the
// session is still current. No lock is held across a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/records/relay_probe.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/service/door_context.h"
#include "desktop/service/session_handle.h"

namespace hv::service {

struct LinkQuality {
  bool jitter_measured = false;
  uint32_t jitter_ms = 0;
  double loss_pct = 0;  // percent, one decimal
  uint32_t rtt_ms = 0;
};

// What the watch reads of the running session; the shell's form holds the
// session weakly. [any]
class WatchedSession {
 public:
  virtual ~WatchedSession() = default;
  // False once the session object is gone or its status is "stopped".
  virtual bool running() = 0;
  // None while the relay link is not connected.
  virtual std::optional<LinkQuality> quality() = 0;
  // The host's user id, 0 when none is known.
  virtual int64_t host_uid() = 0;
};

struct RoomWatchInput {
  std::string sid;
  std::unique_ptr<WatchedSession> session;
  std::shared_ptr<const DoorContext> ctx;
  std::shared_ptr<SessionHandle> handle;
  relay::RelayRuntime* runtime = &relay::RelayRuntime::instance();  // where the probes run
};

// Relay id -> when it was last probed.
using ProbeLog = std::map<std::string, Clock::TimePoint>;
struct RelayCandidate {
  std::string id;
  std::string address;
  bool operator==(const RelayCandidate&) const = default;
};

// Nothing while the link is good; else up to 10 candidates, in order, but
// the current relay and those probed less than 60 s ago. Logs the picked.
std::vector<RelayCandidate> pick_relays_to_probe(ProbeLog& log, Clock::TimePoint now, bool link_poor,
                                                 const std::vector<RelayCandidate>& candidates,
                                                 std::string_view current_relay);

nlohmann::json quality_report_body(const LinkQuality& quality, uint64_t relay_epoch,
                                   const std::vector<records::RelayProbe>& probes, int64_t host_uid);

struct QualityAnswer {
  std::string relay;  // empty when not a relay id
  uint64_t epoch = 0;
  bool moved = false;
  bool operator==(const QualityAnswer&) const = default;
};
// None without a whole non-negative "epoch"; keeps a valid "ws" among the known relays.
std::optional<QualityAnswer> quality_answer_read(const nlohmann::json& reply, std::string_view service_domain);

struct QualityReply {
  uint16_t status = 0;
  nlohmann::json body;
};
// POST /session/api/sessions/{sid}/quality; "sid" for a bad session id; 401 is SignedOut.
Result<QualityReply, ApiError> door_quality_post(const ApiClient& client, const std::string& device_token,
                                                 std::string_view sid, const nlohmann::json& body);

// The watch's state and one pass of its loop; the thread pauses 1 s before each.
class RoomWatch {
 public:
  explicit RoomWatch(RoomWatchInput input);
  // False when the watch ends.
  bool pass();
  // Wipes the memory buffer unless the watched session is still current.
  void finish();

 private:
  bool report(Clock::TimePoint now);

  RoomWatchInput in_;
  Clock::TimePoint next_report_;
  std::optional<Clock::TimePoint> quiet_until_;
  ProbeLog probe_log_;
};

// The thread body: pause 1 s, pass, until a pass ends the watch or the
// context's threads are asked to stop; then finish.
void room_watch_thread(RoomWatchInput input);
// Starts "hv-room-watch" among the context's threads (none: no watch); a
// thread that cannot start is not reported.
void room_watch_thread_spawn(RoomWatchInput input);

}  // namespace hv::service
