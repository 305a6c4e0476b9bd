/*
 * Watches one session from a thread of its own: starts the clip buffer in an open-door room, wipes
 * it in others, and reports link quality to the service. room_watch_thread calls pass about once a
 * second; pass ends the loop when the session stops or is no longer current, and calls report when
 * one is due. A report reads the link quality, probes other relays if it is poor, posts the result
 * and feeds a 200 answer into the session handle, which may make the session reconnect.
 * next_report_ and quiet_until_ hold reports back without stopping the clip handling.
 */
#include "desktop/service/room_watch.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/relay/relay_probe.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRoomWatchLog = "HalvernSession::door";
constexpr size_t kMaxProbes = 10;
constexpr auto kReportEvery = 5s;
constexpr auto kProbeAgainAfter = 60s;

bool relay_id_ok(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

// Picks nothing on a good link. The log entry is written when a relay is picked, not when its
// probe succeeds, so a failed probe also waits 60 seconds.
std::vector<RelayCandidate> pick_relays_to_probe(ProbeLog& log, Clock::TimePoint now, bool link_poor,
                                                 const std::vector<RelayCandidate>& candidates,
                                                 std::string_view current_relay) {
  std::vector<RelayCandidate> picked;
  if (!link_poor) return picked;
  for (const RelayCandidate& c : candidates) {
    if (c.id == current_relay) continue;
    if (picked.size() == kMaxProbes) break;
    // A relay logged 59 seconds ago is skipped and one logged 60 seconds ago is picked; a time
    // later than now counts as recent.
    if (auto it = log.find(c.id); it != log.end() && (it->second > now || now - it->second < kProbeAgainAfter)) {
      continue;
    }
    log[c.id] = now;
    picked.push_back(c);
  }
  return picked;
}

nlohmann::json quality_report_body(const LinkQuality& quality, uint64_t relay_epoch,
                                   const std::vector<records::RelayProbe>& probes, int64_t host_uid) {
  // JSON has no NaN or infinity, so such a loss is sent as null.
  nlohmann::json body = {{"loss_pct", std::isfinite(quality.loss_pct) ? nlohmann::json(quality.loss_pct)
                                                                      : nlohmann::json(nullptr)},
                         {"rtt_ms", quality.rtt_ms},
                         {"epoch", relay_epoch},
                         {"host_uid", host_uid}};
  if (quality.jitter_measured) body["jitter_ms"] = quality.jitter_ms;
  if (!probes.empty()) body["probes"] = records::relay_probe_list_serialize(probes, kMaxProbes);
  return body;
}

std::optional<QualityAnswer> quality_answer_read(const nlohmann::json& reply, std::string_view service_domain) {
  if (!reply.is_object()) return std::nullopt;
  // The epoch is the one field an answer must have; the rest fall back to empty or false.
  const std::optional<uint64_t> epoch = unsigned_member(reply, "epoch");
  if (!epoch) return std::nullopt;
  QualityAnswer answer;
  answer.epoch = *epoch;
  if (const std::string* relay = string_member(reply, "relay"); relay && relay_id_ok(*relay)) answer.relay = *relay;
  if (const std::string* ws = string_member(reply, "ws")) remember_relay(answer.relay, *ws, service_domain);
  answer.moved = bool_member(reply, "moved").value_or(false);
  return answer;
}

Result<QualityReply, ApiError> door_quality_post(const ApiClient& client, const std::string& device_token,
                                                 std::string_view sid, const nlohmann::json& body) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  QualityReply reply;
  auto status = api_request(client, "POST", "/session/api/sessions/" + std::string(sid) + "/quality", &body,
                            &device_token, reply.body, OnSignedOut::kKeepToken);
  if (!status) return Unexpected(status.error());
  // A plain 401 status is turned into the signed-out error, so report sees both forms alike and
  // stops the watch.
  if (*status == 401) return ApiError::signed_out();
  reply.status = *status;
  return reply;
}

RoomWatch::RoomWatch(RoomWatchInput input)
    : in_(std::move(input)), next_report_(in_.ctx->clock->now() + kReportEvery) {}

bool RoomWatch::pass() {
  if (!in_.session || !in_.session->running()) return false;
  const std::optional<std::string> current = in_.ctx->current_session();
  if (!current || *current != in_.sid) return false;
  // Before the join data arrives there is no room info, and the buffer is left as it is.
  if (const std::optional<RoomInfo> room = in_.handle->join_room_info()) {
    if (room->open_door) {
      in_.ctx->clips->start();
    } else {
      in_.ctx->clips->wipe();
    }
  }
  const Clock::TimePoint now = in_.ctx->clock->now();
  if (now < next_report_ || (quiet_until_ && now < *quiet_until_)) return true;
  return report(now);
}

bool RoomWatch::report(Clock::TimePoint now) {
  // Set before anything can return, so a pass without a quality reading also waits five seconds
  // for the next try.
  next_report_ = now + kReportEvery;
  const std::optional<LinkQuality> quality = in_.session->quality();
  if (!quality) return true;
  const int64_t host_uid = in_.session->host_uid();
  const relay::RelayPosition position = in_.handle->relay_position();
  std::vector<RelayCandidate> candidates;
  for (auto& [id, address] : other_relays(position.relay_id)) candidates.push_back({id, address});
  // Either limit is enough: 5% loss at 20 ms is poor, and so is 300 ms without loss.
  const bool link_poor = quality->loss_pct >= 5.0 || quality->rtt_ms >= 300;
  const std::vector<RelayCandidate> to_probe =
      pick_relays_to_probe(probe_log_, now, link_poor, candidates, position.relay_id);

  const std::string proxy = in_.ctx->proxy ? in_.ctx->proxy() : std::string();
  std::vector<std::future<records::RelayProbe>> running;
  // All probes are started before the first get, so that they can overlap instead of adding up.
  for (const RelayCandidate& c : to_probe) running.push_back(relay::relay_probe(*in_.runtime, c.id, c.address, proxy));
  std::vector<records::RelayProbe> probes;
  for (auto& f : running) {
    try {
      probes.push_back(f.get());
    } catch (const std::future_error&) {
      // The run time ended under the probe: left out.
    }
  }

  auto token = in_.ctx->device_token();
  if (!token) return false;
  const nlohmann::json body = quality_report_body(*quality, position.epoch, probes, host_uid);
  auto posted = door_quality_post(*in_.ctx->client, *token, in_.sid, body);
  // Only a signed-out error ends the watch; a network failure waits for the next report.
  if (!posted) return posted.error().kind != ApiError::Kind::kSignedOut;
  switch (posted->status) {
    case 200:
      if (auto answer = quality_answer_read(posted->body, in_.ctx->client->service_host());
          answer && in_.handle->note_relay_answer(answer->epoch, answer->moved)) {
        log_info(kRoomWatchLog, "relay quality answer: session moved to {} (epoch {}), reconnecting", answer->relay,
                 answer->epoch);
      }
      return true;
    case 403:
    case 410:
      return false;
    // Silences reports for ten minutes but returns true, so pass goes on tending the clip buffer.
    case 404:
      quiet_until_ = in_.ctx->clock->now() + 600s;
      return true;
    case 429:
      next_report_ = in_.ctx->clock->now() + 10s;
      return true;
    default:
      return true;
  }
}

// Leaves the buffer alone while this session is still the current one, for example when a 403
// ended the watch.
void RoomWatch::finish() {
  const std::optional<std::string> current = in_.ctx->current_session();
  if (!current || *current != in_.sid) in_.ctx->clips->wipe();
}

void room_watch_thread(RoomWatchInput input) {
  // A copy of its own, because input is moved into the watch on the next line while the loop still
  // needs ctx.
  const std::shared_ptr<const DoorContext> ctx = input.ctx;
  RoomWatch watch(std::move(input));
  do {
    ctx->pause(1s);
  } while (!(ctx->threads && ctx->threads->stop_requested()) && watch.pass());
  watch.finish();
}

void room_watch_thread_spawn(RoomWatchInput input) {
  // Not started (or no group to run in): not reported to the join, the
  // session runs without its watch.
  ThreadGroup* threads = input.ctx ? input.ctx->threads : nullptr;
  if (!threads) return;
  auto shared = std::make_shared<RoomWatchInput>(std::move(input));
  (void)threads->spawn("hv-room-watch", [shared] { room_watch_thread(std::move(*shared)); });
}

}  // namespace hv::service
