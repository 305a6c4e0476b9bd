// The service's two other signed records: the session statement (who may be
// in a session, which device keys are revoked, whether it has ended) and the
// key-log entry that revokes one device key, with the rule that tells whether
// a statement takes away a ticket's right to stay. Pure functions; no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/signed_object.h"
#include "desktop/e2e/ticket.h"

namespace hv::e2e {

struct Removed {
  uint64_t uid = 0;
  uint64_t ts = 0;
  bool operator==(const Removed&) const = default;
};

struct Broadcast {
  std::string bid;
  uint64_t owner_uid = 0;
  uint64_t started_at = 0;
  bool operator==(const Broadcast&) const = default;
};

struct Statement {
  uint32_t v = 1;
  std::string sid;
  uint64_t ts = 0;
  std::vector<uint64_t> members;   // at most 64
  std::vector<Removed> removed;
  std::vector<std::string> revoked;  // device keys in a ticket's dev form; at most 64
  bool ended = false;
  std::optional<Broadcast> broadcast;
  std::string e2e;
  bool operator==(const Statement&) const = default;
};

struct Revoke {
  uint32_t v = 1;
  std::string type;  // "revoke"
  uint64_t uid = 0;
  std::string dev;
  uint64_t seq = 0;
  uint64_t at = 0;
  bool operator==(const Revoke&) const = default;
};

// Errors: those of signed_object_verify, then malformed "statement json" or
// "statement fields".
Result<Statement, E2eError> e2e_statement_parse(const SiteKeys& keys, std::string_view text);
// Errors: those of signed_object_verify, then malformed "keylog json" or "keylog fields".
Result<Revoke, E2eError> e2e_keylog_parse(const SiteKeys& keys, std::string_view text);

// A statement of the ticket's session, newer than the ticket, that ended the
// session, leaves the holder out of the members or lists its device key.
bool statement_voids_ticket(const Statement& statement, const Ticket& ticket);
// The entry revokes the ticket holder's device key (dev compared in constant time).
bool revoke_names_ticket(const Revoke& entry, const Ticket& ticket);

}  // namespace hv::e2e
