// The decision on each relay welcome and the start of the room.
#include <nlohmann/json.hpp>

#include "desktop/e2e/breadcrumb.h"
#include "desktop/e2e/pins.h"
#include "desktop/e2e/statement.h"
#include "desktop/e2e/ticket.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {
namespace {

// The ticket check, in order: present, signed and well formed, this session,
// this device's key and id, and the user the first accepted ticket named.
std::optional<Ticket> acceptable_ticket(E2eLink& link, const std::optional<E2eCredentials>& creds,
                                        const DeviceSigningKey& key) {
  if (!creds || !creds->ticket) return std::nullopt;
  auto ticket = e2e_ticket_parse(link.service_keys, *creds->ticket);
  if (!ticket || ticket->sid != link.sid || !ticket_matches_device_key(*ticket, key.public_key())) {
    return std::nullopt;
  }
  const auto did = ticket_device_id(*ticket);
  if (!did || *did != link.device_id) return std::nullopt;
  uint64_t expected = 0;
  // Binds the link to one user. With ticket_uid 0, a ticket for user 42 stores 42; a later ticket
  // for 43 leaves 42 in place and is refused below. It is atomic because this runs without
  // link.mu.
  link.ticket_uid.compare_exchange_strong(expected, ticket->uid);
  if (ticket->uid != link.ticket_uid.load()) return std::nullopt;
  return std::move(*ticket);
}

std::optional<uint64_t> relay_epoch(const nlohmann::json& e2e) {
  auto it = e2e.find("epoch");
  // A negative, fractional or text epoch is treated like a missing one.
  if (it == e2e.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

bool relay_vote(const nlohmann::json& e2e) {
  auto it = e2e.find("vote");
  // Only a literal true counts; a missing vote or a 1 reads as false.
  return it != e2e.end() && it->is_boolean() && it->get<bool>();
}

std::vector<uint64_t> present_uids(const std::vector<std::pair<uint32_t, int64_t>>& present) {
  std::vector<uint64_t> uids;
  uids.reserve(present.size());
  // Keeps one entry for each connection, with no merging: peers with uids 42, 42 and -1 give {42,
  // 42, 0}.
  for (const auto& [peer, uid] : present) uids.push_back(uid > 0 ? static_cast<uint64_t>(uid) : 0);
  return uids;
}

uint64_t unix_seconds(Clock::WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Times before 1970 give 0 instead of wrapping to a huge unsigned number.
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

}  // namespace

// Works in three steps: gather credentials and decide without the lock, apply the decision to the
// link and room under it, then flush the room's outputs after releasing it. It runs again on each
// welcome, and a room that already exists is kept and synchronised, not rebuilt.
std::vector<Bytes> e2e_link_join(E2eLink& link, const nlohmann::json& welcome,
                                 const std::vector<std::pair<uint32_t, int64_t>>& present) {
  const nlohmann::json* e2e = nullptr;
  if (welcome.is_object()) {
    auto it = welcome.find("e2e");
    if (it != welcome.end() && it->is_object()) e2e = &*it;
  }
  // Fetched before link.mu is taken, because no service call may happen under it.
  const std::optional<E2eCredentials> creds = link.hooks ? link.hooks->e2e_credentials() : std::nullopt;
  const DeviceSigningKey key = e2e_signing_key_from_seed(link.device_seed);
  // Without a device key the ticket isn't examined at all, so it can't bind ticket_uid either.
  const std::optional<Ticket> ticket = link.has_device_key ? acceptable_ticket(link, creds, key) : std::nullopt;
  const bool statement_valid =
      creds && creds->statement && e2e_statement_parse(link.service_keys, *creds->statement).ok();
  const bool pinned = e2e_pins_load(link.data_dir).contains(link.sid);

  // The first unmet condition names the refusal. Without a device key the ticket is empty too, yet
  // the result is kNoDeviceKey because that test comes first.
  E2eLinkState base = E2eLinkState::kRelayUnsupported;
  if (link.service_keys.empty()) {
    base = E2eLinkState::kNoServiceKeys;
  } else if (!link.has_device_key) {
    base = E2eLinkState::kNoDeviceKey;
  } else if (!ticket) {
    base = E2eLinkState::kBadTicket;
  } else if (e2e) {
    base = E2eLinkState::kEncrypted;
  }
  // One of the three reasons is enough. If no credentials arrive but the session is pinned, it is
  // still required and ends as kBadTicket, not as plain. With no reason at all it is plain, even
  // if the ticket and relay would allow encryption.
  const bool required = statement_valid || (creds && creds->required) || pinned;
  const E2eLinkState decided = required ? base : E2eLinkState::kPlain;

  RoomOutputs outputs;
  {
    MutexLock lock(link.mu);
    // The link may have been closed while the credentials were being fetched.
    if (link.closed) return {};
    link.present.clear();
    for (const auto& [peer, uid] : present) link.present[peer] = uid;
    if (decided != E2eLinkState::kEncrypted) {
      // An encrypted session never falls back to plain by a welcome.
      link.state = link.state == E2eLinkState::kEncrypted ? E2eLinkState::kRelayUnsupported : decided;
      link.room.reset();
      return {};
    }
    link.state = E2eLinkState::kEncrypted;
    const Clock::TimePoint now = link.clock.now();
    SessionPins pins = e2e_pins_load(link.data_dir);
    // Remembered before the room is made, so a failing room_new doesn't skip it. The pin makes
    // later joins of this session require protection.
    e2e_pins_remember(pins, link.sid, unix_seconds(link.clock.wall_now()));
    if (!link.room) {
      // kEncrypted is reached only with an accepted ticket and an "e2e" object, so ticket, creds
      // and e2e can be dereferenced from here on. Either side can turn the door on, and with it
      // the keeping of evidence.
      const bool door = link.door || ticket->door;
      RoomConfig config{.sid = link.sid,
                        .own_uid = link.ticket_uid.load(),
                        .own_did = link.device_id,
                        .keys = link.service_keys,
                        .room_cap = link.room_cap,
                        .keep_evidence = door,
                        .app = link.app,
                        .random = &link.random};
      auto room = room_new(std::move(config), key, *creds->ticket);
      if (!room) {
        // Protection is required at this point, so a room that can't start means refusal, never
        // plain.
        link.state = E2eLinkState::kBadTicket;
        return {};
      }
      link.room.emplace(std::move(*room));
      room_set_breadcrumb(*link.room, link.data_dir / kBreadcrumbFile);
    }
    if (creds->statement) {
      RoomOutputs o = room_take_statement(*link.room, *creds->statement, now);
      outputs.insert(outputs.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
    }
    // Presence is set before the sync, so the room handles the relay's epoch and vote with this
    // welcome's members, not the previous ones.
    room_set_present(*link.room, present_uids(present), now);
    RoomOutputs o = room_relay_sync(*link.room, relay_epoch(*e2e), relay_vote(*e2e), now);
    outputs.insert(outputs.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
  }
  return e2e_link_flush(link, std::move(outputs), nullptr, 0);
}

}  // namespace hv::e2e
