/*
 * Holds the join data of one session and hands the relay links their tickets and addresses from
 * it. The data is cached in join_ under mu_: fetch_ticket fills it, and a newer relay epoch or a
 * reported move clears it and raises generation_, so the next ticket is fetched anew. max_epoch_
 * only rises and outlives the cleared cache, which lets an old move notice be recognised.
 */
#include "desktop/service/session_handle.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/log.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

constexpr int64_t kFreshSeconds = 600;

// The blocking pool that service calls of the relay links run on.
boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

int64_t unix_seconds(const Clock& clock) { return static_cast<int64_t>(unix_ms(clock.wall_now()) / 1000); }

// Raises the value but never lowers it; a failed exchange reloads seen, and the loop ends once
// another thread has stored as much.
void raise_to(std::atomic<uint64_t>& value, uint64_t to) {
  uint64_t seen = value.load();
  while (seen < to && !value.compare_exchange_weak(seen, to)) {
  }
}

}  // namespace

// Swaps an ending of /session/ws for /session/media; any other address comes back unchanged.
std::string media_address(const std::string& ws) {
  constexpr std::string_view kWs = "/session/ws";
  if (ws.size() >= 11 && std::string_view(ws).ends_with(kWs))
    return ws.substr(0, ws.size() - kWs.size()) + "/session/media";
  return ws;
}

std::shared_ptr<SessionHandle> SessionHandle::create(std::string device_token, std::string sid,
                                                     std::shared_ptr<const ApiClient> client, const Clock& clock) {
  return std::shared_ptr<SessionHandle>(new SessionHandle(std::move(device_token), std::move(sid), std::move(client), clock));
}

SessionHandle::SessionHandle(std::string device_token, std::string sid, std::shared_ptr<const ApiClient> client,
                             const Clock& clock)
    : device_token_(std::move(device_token)), sid_(std::move(sid)), client_(std::move(client)), clock_(clock) {}

// done runs on the caller's thread when the cached data has more than 600 seconds left, otherwise
// on a pool thread after the service call. Exactly 600 seconds left means a fetch.
void SessionHandle::fetch_ticket(std::function<void(relay::TicketResult)> done) {
  std::optional<relay::RelayTicket> cached;
  {
    MutexLock lock(mu_);
    if (join_ && join_->exp - unix_seconds(clock_) > kFreshSeconds)
      cached = relay::RelayTicket{media_address(join_->ws), join_->token};
  }
  if (cached) {
    done(std::move(*cached));  // outside the lock: the link may call back into the handle
    return;
  }
  // The call keeps the handle alive until it returns; a result nobody waits for is dropped by the link.
  boost::asio::post(blocking_pool(), [self = shared_from_this(), done = std::move(done)] {
    auto join = api_session_token(*self->client_, self->device_token_, self->sid_);
    if (!join) {
      done(Unexpected(api_error_display(join.error(), self->client_->service_host())));
      return;
    }
    relay::RelayTicket ticket{media_address(join->ws), join->token};
    // Stored before done runs, so a link calling back into the handle finds the new join data.
    self->take_join(std::move(*join));
    done(std::move(ticket));
  });
}

void SessionHandle::take_join(JoinInfo join) {
  std::optional<uint64_t> cached_epoch;
  {
    MutexLock lock(mu_);
    if (join_) cached_epoch = join_->relay_epoch;
  }
  raise_to(max_epoch_, join.relay_epoch);
  // Counts only when an older join was still cached; if note_relay_epoch cleared it, the
  // generation was already raised there.
  if (cached_epoch && *cached_epoch < join.relay_epoch) ++generation_;
  MutexLock lock(mu_);
  join_ = std::move(join);
}

relay::JoinFlags SessionHandle::join_flags() {
  MutexLock lock(mu_);
  if (!join_) return {};
  // The flags are inverted: true means that screen or control is not allowed.
  return {!join_->screen_allowed, !join_->control_allowed};
}

std::optional<std::string> SessionHandle::quic_address() {
  MutexLock lock(mu_);
  return join_ ? join_->quic : std::nullopt;
}

uint64_t SessionHandle::relay_generation() { return generation_.load(); }

relay::RelayPosition SessionHandle::relay_position() {
  MutexLock lock(mu_);
  if (!join_) return {"", max_epoch_.load()};
  return {join_->relay, join_->relay_epoch};
}

bool SessionHandle::note_relay_epoch(uint64_t epoch) {
  uint64_t known;
  {
    MutexLock lock(mu_);
    // Without join data the highest epoch seen so far is the yardstick, so a repeated notice
    // returns false: after epoch 7 cleared the cache, another 7 is not newer.
    known = join_ ? join_->relay_epoch : max_epoch_.load();
  }
  raise_to(max_epoch_, epoch);
  if (epoch <= known) return false;
  {
    MutexLock lock(mu_);
    join_.reset();
  }
  ++generation_;
  return true;
}

bool SessionHandle::on_relay_move(uint64_t epoch, std::string_view relay_id, std::string_view ws_url) {
  remember_relay(relay_id, ws_url, client_->service_host());
  const bool newer = note_relay_epoch(epoch);
  if (newer) {
    log_info("hv_engine::signin", "relay move to {} (epoch {}): reconnecting", relay_name_check(relay_id).value_or(""),
             epoch);
  }
  return newer;
}

void SessionHandle::on_relay_moved() {
  {
    MutexLock lock(mu_);
    join_.reset();
  }
  ++generation_;
}

bool SessionHandle::note_relay_answer(uint64_t epoch, bool moved) {
  const bool newer = note_relay_epoch(epoch);
  // A newer epoch has already cleared the cache and raised the generation; doing it again would
  // count one move twice.
  if (!newer && moved) on_relay_moved();
  return newer || moved;
}

bool SessionHandle::join_ready() {
  MutexLock lock(mu_);
  return join_ && join_->ready;
}

std::optional<RoomInfo> SessionHandle::join_room_info() {
  MutexLock lock(mu_);
  if (!join_) return std::nullopt;
  return RoomInfo{join_->open_door, join_->stranger, join_->allowed, join_->files};
}

std::optional<E2eCredentials> SessionHandle::api_auth_snapshot() {
  MutexLock lock(mu_);
  return join_ ? join_->e2e : std::nullopt;
}

}  // namespace hv::service
