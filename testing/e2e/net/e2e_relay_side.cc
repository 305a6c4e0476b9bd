/*
 * Translates between relay member numbers and the peer ids of the in-memory relay, under one mutex
 * taken by each method. A control message loses its media header on the way in, and the answers
 * get a new one on the way out.
 */
#include "testing/e2e/net/e2e_relay_side.h"

#include <nlohmann/json.hpp>

#include "desktop/records/media_header.h"

namespace hv::testing {

void E2eRelaySide::joined(uint32_t member, uint64_t uid) {
  std::lock_guard lock(mu_);
  peer_of_member_[member] = relay_.connect(uid);
}

void E2eRelaySide::left(uint32_t member) {
  std::lock_guard lock(mu_);
  const auto it = peer_of_member_.find(member);
  if (it == peer_of_member_.end()) return;
  relay_.disconnect(it->second);
  peer_of_member_.erase(it);
}

std::string E2eRelaySide::welcome_object() {
  std::lock_guard lock(mu_);
  // Before a group has an epoch this yields an empty object, not epoch 0.
  nlohmann::json e2e = nlohmann::json::object();
  if (relay_.epoch()) e2e["epoch"] = *relay_.epoch();
  return e2e.dump();
}

std::vector<std::pair<uint32_t, Bytes>> E2eRelaySide::control_from(uint32_t member, ByteSpan message) {
  std::lock_guard lock(mu_);
  const auto from = peer_of_member_.find(member);
  // The length check must come before media_body, which is given the message to strip its header.
  if (from == peer_of_member_.end() || message.size() < records::kMediaHeaderLen) return {};
  relay_.control_from(from->second, records::media_body(message));
  std::vector<std::pair<uint32_t, Bytes>> out;
  // One message can produce deliveries for others, as a commit's echo does, so each member's inbox
  // is drained, not just the sender's. Whatever left() queued for a remaining member also goes out
  // here.
  for (const auto& [to_member, peer] : peer_of_member_) {
    for (E2eRelayDouble::Delivery& d : relay_.take(peer)) {
      if (d.kind != E2eRelayDouble::Kind::kControl) continue;
      Bytes m;
      records::media_header_write(records::MediaHeader{.kind = records::MediaKind(11)}, m);
      m.insert(m.end(), d.bytes.begin(), d.bytes.end());
      out.emplace_back(to_member, std::move(m));
    }
  }
  return out;
}

std::optional<uint64_t> E2eRelaySide::epoch() const {
  std::lock_guard lock(mu_);
  return relay_.epoch();
}

std::vector<std::string> E2eRelaySide::refusals() const {
  std::lock_guard lock(mu_);
  return relay_.refusals();
}

}  // namespace hv::testing
