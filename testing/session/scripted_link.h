// A relay link whose events a test scripts and whose sent messages it reads.
// The queues and statistics are the real ones; nothing touches the network.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/relay/relay.h"

namespace hv::testing {

// A ticket source that answers nothing and reports fixed permission flags.
class FixedTicketSource final : public relay::RelayTicketSource {
 public:
  void fetch_ticket(std::function<void(relay::TicketResult)> done) override;
  relay::JoinFlags join_flags() override;
  std::optional<std::string> quic_address() override { return std::nullopt; }
  uint64_t relay_generation() override { return 0; }
  relay::RelayPosition relay_position() override { return {}; }
  bool on_relay_move(uint64_t, std::string_view, std::string_view) override { return false; }
  void on_relay_moved() override {}
  void set_flags(relay::JoinFlags flags);

 private:
  Mutex mu_;
  relay::JoinFlags flags_ GUARDED_BY(mu_);
};

struct SentMessage {
  relay::TrafficClass traffic;
  bool text;
  std::string payload;
};

class ScriptedLink {
 public:
  explicit ScriptedLink(relay::RelayRuntime& runtime);
  relay::RelayLink link() const { return link_; }
  std::shared_ptr<FixedTicketSource> tickets() const { return tickets_; }

  void welcome(const nlohmann::json& value);
  void message(const nlohmann::json& value);
  void reconnecting(std::string reason);
  void ended(relay::EndReason reason);
  void media(Bytes bytes);

  // Every message queued since the last call, in dequeue order.
  std::vector<SentMessage> take_sent();
  // The texts of the control messages queued since the last call.
  std::vector<std::string> take_control();

 private:
  std::shared_ptr<relay::LinkEventChannel> channel_;
  std::shared_ptr<FixedTicketSource> tickets_;
  relay::RelayLink link_;
};

}  // namespace hv::testing
