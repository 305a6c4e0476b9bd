// One joined session's handle on the service: the relay link's ticket source.
// It caches the join data of the last session-token call, answers a ticket
// from it while the token has more than 10 minutes left, follows relay moves
// and counts relay changes so the link knows when to reconnect. Thread-safe:
// one lock guards the join data, held only to copy or replace it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/relay/relay.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/join_info.h"

namespace hv::service {

struct RoomInfo {
  bool open_door = false;
  bool stranger = false;
  std::optional<records::SessionAllowed> allowed;
  std::string files;
  bool operator==(const RoomInfo&) const = default;
};

// "…/session/ws" becomes "…/session/media"; other addresses stay.
std::string media_address(const std::string& ws);

class SessionHandle final : public relay::RelayTicketSource, public std::enable_shared_from_this<SessionHandle> {
 public:
  static std::shared_ptr<SessionHandle> create(std::string device_token, std::string sid,
                                               std::shared_ptr<const ApiClient> client,
                                               const Clock& clock = SystemClock::instance());

  // The relay link's ticket source. fetch_ticket runs the session-token call
  // on the blocking pool unless the cached token is fresh.
  void fetch_ticket(std::function<void(relay::TicketResult)> done) override;
  relay::JoinFlags join_flags() override;
  std::optional<std::string> quic_address() override;
  uint64_t relay_generation() override;
  relay::RelayPosition relay_position() override;
  bool on_relay_move(uint64_t epoch, std::string_view relay_id, std::string_view ws_url) override;
  void on_relay_moved() override;

  bool join_ready();
  std::optional<RoomInfo> join_room_info();
  bool note_relay_epoch(uint64_t epoch);
  bool note_relay_answer(uint64_t epoch, bool moved);
  std::optional<E2eCredentials> api_auth_snapshot();
  const std::string& sid() const { return sid_; }
  // The signed-in device's token and the client this handle calls with.
  const std::string& device_token() const { return device_token_; }
  const std::shared_ptr<const ApiClient>& client() const { return client_; }

 private:
  SessionHandle(std::string device_token, std::string sid, std::shared_ptr<const ApiClient> client, const Clock& clock);
  void take_join(JoinInfo join);

  const std::string device_token_;
  const std::string sid_;
  const std::shared_ptr<const ApiClient> client_;
  const Clock& clock_;
  Mutex mu_;
  std::optional<JoinInfo> join_ GUARDED_BY(mu_);
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> max_epoch_{0};
};

}  // namespace hv::service
