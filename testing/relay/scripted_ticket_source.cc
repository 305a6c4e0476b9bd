/*
 * Answers ticket requests from state a test sets beforehand, all of it guarded by one mutex. A
 * fetch is counted, then parked while hanging, else answered from the front of the script, else
 * with the standing ticket. Callbacks run after the mutex is released, so they may call back into
 * this object.
 */
#include "testing/relay/scripted_ticket_source.h"

namespace hv::testing {

using relay::RelayTicket;
using relay::TicketResult;

ScriptedTicketSource::ScriptedTicketSource(RelayTicket ticket) : ticket_(std::move(ticket)) {}

void ScriptedTicketSource::script(std::vector<TicketResult> answers) {
  MutexLock lock(mu_);
  for (auto& a : answers) scripted_.push_back(std::move(a));
}

void ScriptedTicketSource::set_ticket(RelayTicket ticket) {
  MutexLock lock(mu_);
  ticket_ = std::move(ticket);
}

void ScriptedTicketSource::hang_fetches(bool hang) {
  MutexLock lock(mu_);
  hang_ = hang;
}

// Clearing hang_ and taking the held callbacks under one lock leaves no fetch parked in between.
// Held fetches get the standing ticket; scripted answers stay queued for later fetches.
void ScriptedTicketSource::release_fetches() {
  std::vector<std::function<void(TicketResult)>> held;
  RelayTicket ticket;
  {
    MutexLock lock(mu_);
    hang_ = false;
    held.swap(held_);
    ticket = ticket_;
  }
  for (auto& done : held) done(ticket);
}

void ScriptedTicketSource::set_quic_address(std::optional<std::string> address) {
  MutexLock lock(mu_);
  quic_address_ = std::move(address);
}

void ScriptedTicketSource::set_accept_moves(bool accept) {
  MutexLock lock(mu_);
  accept_moves_ = accept;
}

void ScriptedTicketSource::bump_generation() {
  MutexLock lock(mu_);
  ++generation_;
}

int ScriptedTicketSource::fetch_count() const {
  MutexLock lock(mu_);
  return fetches_;
}

int ScriptedTicketSource::moved_count() const {
  MutexLock lock(mu_);
  return moved_;
}

std::vector<ScriptedTicketSource::MoveCall> ScriptedTicketSource::move_calls() const {
  MutexLock lock(mu_);
  return moves_;
}

void ScriptedTicketSource::fetch_ticket(std::function<void(TicketResult)> done) {
  std::optional<TicketResult> answer;
  {
    MutexLock lock(mu_);
    ++fetches_;
    if (hang_) {
      held_.push_back(std::move(done));
      return;
    }
    if (!scripted_.empty()) {
      answer = std::move(scripted_.front());
      scripted_.pop_front();
    } else {
      answer = TicketResult(ticket_);
    }
  }
  done(std::move(*answer));
}

std::optional<std::string> ScriptedTicketSource::quic_address() {
  MutexLock lock(mu_);
  return quic_address_;
}

uint64_t ScriptedTicketSource::relay_generation() {
  MutexLock lock(mu_);
  return generation_;
}

relay::RelayPosition ScriptedTicketSource::relay_position() {
  MutexLock lock(mu_);
  return {relay_id_, epoch_};
}

bool ScriptedTicketSource::on_relay_move(uint64_t epoch, std::string_view relay_id,
                                         std::string_view ws_url) {
  MutexLock lock(mu_);
  moves_.push_back({epoch, std::string(relay_id), std::string(ws_url)});
  // The call is recorded above even when refused. With epoch_ at 5, a move to 5 or 4 changes
  // nothing and 6 is taken; as epoch_ starts at 0, a move to epoch 0 is refused.
  if (!accept_moves_ || epoch <= epoch_) return false;
  epoch_ = epoch;
  relay_id_ = std::string(relay_id);
  ++generation_;
  return true;
}

void ScriptedTicketSource::on_relay_moved() {
  MutexLock lock(mu_);
  ++moved_;
  ++generation_;
}

}  // namespace hv::testing
