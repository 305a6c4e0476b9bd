/*
 * Reads two kinds of signed objects, statements and revocation entries, and tells whether they
 * apply to a ticket. Both parsers verify the signature first, then read the JSON, then check the
 * field values, so unsigned text never reaches the JSON reader. The two predicates at the end
 * compare parsed objects and don't check signatures or formats again.
 */
#include "desktop/e2e/statement.h"

#include "base/e2e_labels.h"
#include "base/json_reader.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/json_fields.h"

namespace hv::e2e {

// Readers of the nested records, found by the list reader through the
// record type's namespace.
static bool get(const JsonValue* v, Removed& out) {
  using json_fields::get;
  // The null and object tests must come first, because find is called on v. A failure may leave
  // out partly filled, so the result has to be dropped.
  return v != nullptr && v->is_object() && get(v->find("uid"), out.uid) && get(v->find("ts"), out.ts);
}

static bool get(const JsonValue* v, Broadcast& out) {
  using json_fields::get;
  return v != nullptr && v->is_object() && get(v->find("bid"), out.bid) &&
         get(v->find("owner_uid"), out.owner_uid) && get(v->find("started_at"), out.started_at);
}

namespace {

using json_fields::get;
using json_fields::get_optional;

constexpr size_t kMaxListed = 64;

std::optional<Statement> read_statement(std::string_view json) {
  auto doc = json_read(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue& o = *doc;
  Statement s;
  // Only removed and revoked are read as optional; a missing value in the other fields rejects the
  // whole statement.
  bool ok = get(o.find("v"), s.v) && get(o.find("sid"), s.sid) && get(o.find("ts"), s.ts) &&
            get(o.find("members"), s.members) && get_optional(o, "removed", s.removed) &&
            get_optional(o, "revoked", s.revoked) && get(o.find("ended"), s.ended) &&
            get(o.find("e2e"), s.e2e);
  // A missing or null broadcast means there is none, but a malformed one rejects the statement. ok
  // is tested first, since a readable broadcast would otherwise overwrite an earlier failure.
  if (const JsonValue* b = o.find("broadcast"); ok && b != nullptr && b->kind != JsonValue::Kind::kNull) {
    Broadcast broadcast;
    ok = get(b, broadcast);
    s.broadcast = broadcast;
  }
  if (!ok) return std::nullopt;
  return s;
}

// All six fields are required; if one can't be read, there is no result.
std::optional<Revoke> read_revoke(std::string_view json) {
  auto doc = json_read(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue& o = *doc;
  Revoke r;
  const bool ok = get(o.find("v"), r.v) && get(o.find("type"), r.type) && get(o.find("uid"), r.uid) &&
                  get(o.find("dev"), r.dev) && get(o.find("seq"), r.seq) && get(o.find("at"), r.at);
  if (!ok) return std::nullopt;
  return r;
}

// Compares in constant time. Callers compare the lengths first, so both views are equally long
// here.
bool same_dev(std::string_view a, std::string_view b) { return crypto::ct_equal(as_bytes(a), as_bytes(b)); }

}  // namespace

Result<Statement, E2eError> e2e_statement_parse(const SiteKeys& keys, std::string_view text) {
  auto body = signed_object_verify(keys, e2e_labels::kStatementSigningLabel, text, kStatementMaxBody);
  if (!body) return body.error();
  std::optional<Statement> s = read_statement(as_chars(*body));
  if (!s) return malformed("statement json");
  // A list of 64 entries still passes and one of 65 is refused. An e2e value other than "required"
  // is refused too.
  if (s->v != 1 || !session_id_valid(s->sid) || s->e2e != "required" || s->members.size() > kMaxListed ||
      s->revoked.size() > kMaxListed) {
    return malformed("statement fields");
  }
  return std::move(*s);
}

Result<Revoke, E2eError> e2e_keylog_parse(const SiteKeys& keys, std::string_view text) {
  auto body = signed_object_verify(keys, e2e_labels::kKeyLogSigningLabel, text, kKeyLogMaxBody);
  if (!body) return body.error();
  std::optional<Revoke> r = read_revoke(as_chars(*body));
  if (!r) return malformed("keylog json");
  if (r->v != 1 || r->type != "revoke") return malformed("keylog fields");
  return std::move(*r);
}

// A statement counts only against tickets of its own session issued before it. With iat 1000, a
// statement at 1000 leaves the ticket standing, while one at 1001 voids it if the session has
// ended, the uid is not a member or the device is revoked.
bool statement_voids_ticket(const Statement& statement, const Ticket& ticket) {
  if (statement.sid != ticket.sid || statement.ts <= ticket.iat) return false;
  if (statement.ended) return true;
  // An empty member list therefore voids every older ticket of the session.
  bool member = false;
  for (uint64_t uid : statement.members) member |= uid == ticket.uid;
  if (!member) return true;
  for (const std::string& dev : statement.revoked) {
    if (dev.size() == ticket.dev.size() && same_dev(dev, ticket.dev)) return true;
  }
  return false;
}

// Looks at the user and device only. The entry's seq and at play no part, so a match holds
// whenever the ticket was issued.
bool revoke_names_ticket(const Revoke& entry, const Ticket& ticket) {
  return entry.uid == ticket.uid && entry.dev.size() == ticket.dev.size() && same_dev(entry.dev, ticket.dev);
}

}  // namespace hv::e2e
