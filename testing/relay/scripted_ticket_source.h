// ScriptedTicketSource: a RelayTicketSource whose answers a test scripts.
// fetch_ticket answers from a queue of scripted results (the last one
// repeats), or holds the request until release_fetch() when told to hang.
// Records every call. Thread-safe. [any]
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/relay/relay.h"

namespace hv::testing {

class ScriptedTicketSource : public relay::RelayTicketSource {
 public:
  // Every fetch answers `ticket` until scripted otherwise.
  explicit ScriptedTicketSource(relay::RelayTicket ticket);

  // Queues answers for the next fetches, in order.
  void script(std::vector<relay::TicketResult> answers);
  void set_ticket(relay::RelayTicket ticket);
  // Holds fetches unanswered until release_fetches().
  void hang_fetches(bool hang);
  void release_fetches();
  void set_quic_address(std::optional<std::string> address);
  // Whether on_relay_move takes moves (raising the generation).
  void set_accept_moves(bool accept);
  void bump_generation();

  int fetch_count() const;
  int moved_count() const;  // on_relay_moved calls
  struct MoveCall {
    uint64_t epoch;
    std::string relay_id;
    std::string ws_url;
  };
  std::vector<MoveCall> move_calls() const;

  void fetch_ticket(std::function<void(relay::TicketResult)> done) override;
  relay::JoinFlags join_flags() override { return {}; }
  std::optional<std::string> quic_address() override;
  uint64_t relay_generation() override;
  relay::RelayPosition relay_position() override;
  bool on_relay_move(uint64_t epoch, std::string_view relay_id, std::string_view ws_url) override;
  void on_relay_moved() override;

 private:
  mutable Mutex mu_;
  relay::RelayTicket ticket_ GUARDED_BY(mu_);
  std::deque<relay::TicketResult> scripted_ GUARDED_BY(mu_);
  bool hang_ GUARDED_BY(mu_) = false;
  std::vector<std::function<void(relay::TicketResult)>> held_ GUARDED_BY(mu_);
  std::optional<std::string> quic_address_ GUARDED_BY(mu_);
  bool accept_moves_ GUARDED_BY(mu_) = true;
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  uint64_t epoch_ GUARDED_BY(mu_) = 0;
  std::string relay_id_ GUARDED_BY(mu_);
  int fetches_ GUARDED_BY(mu_) = 0;
  int moved_ GUARDED_BY(mu_) = 0;
  std::vector<MoveCall> moves_ GUARDED_BY(mu_);
};

}  // namespace hv::testing
