// The session's ticket source as the DAW receive link asks it: the same
// tickets on the plug-in protocol's path ("/session/ws" in place of a
// closing "/session/media"), no room permissions and never a QUIC address.
#pragma once

#include <memory>

#include "desktop/relay/relay.h"

namespace hv::audio {

class DawRelayTicketSource final : public relay::RelayTicketSource {
 public:
  explicit DawRelayTicketSource(std::shared_ptr<relay::RelayTicketSource> session) : session_(std::move(session)) {}

  void fetch_ticket(std::function<void(relay::TicketResult)> done) override;
  relay::JoinFlags join_flags() override { return {}; }
  std::optional<std::string> quic_address() override { return std::nullopt; }
  uint64_t relay_generation() override { return session_->relay_generation(); }
  relay::RelayPosition relay_position() override { return session_->relay_position(); }
  bool on_relay_move(uint64_t epoch, std::string_view relay_id, std::string_view ws_url) override {
    return session_->on_relay_move(epoch, relay_id, ws_url);
  }
  void on_relay_moved() override { session_->on_relay_moved(); }

 private:
  std::shared_ptr<relay::RelayTicketSource> session_;
};

// `url` with a closing "/session/media" replaced by "/session/ws"; any other address unchanged.
std::string daw_receive_url(std::string url);

}  // namespace hv::audio
