/*
 * Scripts a relay link in memory: the event methods send into the channel that the link's events
 * object was built on, and take_sent empties the outgoing queue in the place of the WebSocket
 * writer. The ticket source is shared with the test, so flags set through tickets() are the ones
 * the link reports.
 */
#include "testing/session/scripted_link.h"

#include <nlohmann/json.hpp>

namespace hv::testing {

// Calls `done` before returning, with an error text and no ticket.
void FixedTicketSource::fetch_ticket(std::function<void(relay::TicketResult)> done) {
  done(relay::TicketResult(std::string("no relay here")));
}

relay::JoinFlags FixedTicketSource::join_flags() {
  MutexLock lock(mu_);
  return flags_;
}

void FixedTicketSource::set_flags(relay::JoinFlags flags) {
  MutexLock lock(mu_);
  flags_ = flags;
}

ScriptedLink::ScriptedLink(relay::RelayRuntime& runtime)
    : channel_(std::make_shared<relay::LinkEventChannel>()), tickets_(std::make_shared<FixedTicketSource>()) {
  link_.state = std::make_shared<relay::LinkState>(runtime, std::make_shared<relay::QuicPathState>());
  link_.events = std::make_shared<relay::LinkEvents>(channel_);
  link_.tickets = tickets_;
}

void ScriptedLink::welcome(const nlohmann::json& value) {
  // The value is copied into a shared constant object, so the test may change its own afterwards.
  channel_->send(relay::WelcomeEvent{std::make_shared<const nlohmann::json>(value)});
}
void ScriptedLink::message(const nlohmann::json& value) {
  channel_->send(relay::MessageEvent{std::make_shared<const nlohmann::json>(value)});
}
void ScriptedLink::reconnecting(std::string reason) { channel_->send(relay::ReconnectingEvent{std::move(reason), 1}); }
void ScriptedLink::ended(relay::EndReason reason) { channel_->send(relay::EndedEvent{std::move(reason)}); }
void ScriptedLink::media(Bytes bytes) { channel_->send(relay::MediaEvent{std::move(bytes)}); }

std::vector<SentMessage> ScriptedLink::take_sent() {
  std::vector<SentMessage> out;
  while (auto m = relay::relay_dequeue(link_, relay::Writer::kWebSocket, true)) {
    out.push_back({m->traffic, m->text, std::string(m->payload.begin(), m->payload.end())});
  }
  return out;
}

// Goes through take_sent, so messages that are not text are dequeued and dropped too; a later
// take_sent will not return them.
std::vector<std::string> ScriptedLink::take_control() {
  std::vector<std::string> out;
  for (auto& m : take_sent()) {
    if (m.text) out.push_back(std::move(m.payload));
  }
  return out;
}

}  // namespace hv::testing
