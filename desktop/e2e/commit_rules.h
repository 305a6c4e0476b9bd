// The room's acceptance of what the relay delivers: each handshake of the
// current epoch is processed on a copy of the group and kept only when the
// tickets in the leaves, the group policy and the removal evidence in the
// commit's authenticated data allow what it changed; application messages
// are private MLS messages of the group. Also the members this member's own
// next commit removes, with the evidence for it. Pure rules over the room's
// group state; used under the room's owner's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/src/room_group.h"
#include "desktop/e2e/statement.h"

namespace hv::e2e {

inline constexpr size_t kMaxHandshakeLen = 65536;
inline constexpr size_t kMaxAppMessageLen = 65536;
// A ticket counts as expired when exp plus this is below the group time.
inline constexpr uint64_t kTicketGraceSeconds = 120;
inline constexpr uint32_t kMaxPresenceRemovals = 4;

struct CommitRemoval {
  uint64_t user_id = 0;
  uint32_t leaf = 0;
  std::string_view reason;  // "resync", "statement", "revoked", "expired" or "presence"
  bool operator==(const CommitRemoval&) const = default;
};

struct CommitSummary {
  std::vector<std::pair<uint32_t, uint64_t>> added;  // (leaf, user id)
  std::vector<CommitRemoval> removals;
  std::vector<uint32_t> updated;
  std::vector<uint64_t> statement_removed;
  uint64_t epoch = 0;
  uint32_t committer = 0;
  bool external = false;
  bool operator==(const CommitSummary&) const = default;
};

struct CheckOutcome {
  enum class Kind { kOwnApplied, kApplied, kRemoved, kFailed };
  Kind kind = Kind::kFailed;
  CommitSummary summary;  // OwnApplied and Applied
  E2eError error{};       // Failed
  bool for_absence = false;  // Removed: only for absence from the relay
};

// The statement a room keeps: its text (for commit evidence) and its fields.
struct HeldStatement {
  std::string text;
  Statement statement;
};

// The rules for a commit that produced a new epoch with `new_tree`; on
// success also the new member table.
struct CheckedCommit {
  CommitSummary summary;
  std::vector<RoomMember> table;
};
Result<CheckedCommit, E2eError> commit_rules_check(const std::vector<RoomMember>& old_table,
                                                   const std::vector<mls::Member>& new_tree, const HvPolicy& policy,
                                                   const SiteKeys& keys, uint32_t committer, bool external,
                                                   ByteSpan ad, uint64_t epoch, TicketCache* cache = nullptr);
// The rules for a commit that removes this member; `removed` lists every leaf
// the commit removes. True when the only ground is absence from the relay.
Result<bool, E2eError> self_removal_check(const std::vector<RoomMember>& old_table, uint32_t own_leaf,
                                    const SiteKeys& keys, uint32_t committer, bool external, ByteSpan ad,
                                    const std::vector<uint32_t>& removed);

// Decides and applies one handshake of the current epoch. A refused
// handshake leaves the group and the member table as they were (the pending
// slots are spent as the outcome says).
CheckOutcome room_check_commit(RoomGroup& room, ByteSpan message);

struct OpenedAppMessage {
  uint32_t sender = 0;
  SecretBytes plaintext;
};
Result<OpenedAppMessage, E2eError> app_message_open(RoomGroup& room, ByteSpan message);
Result<Bytes, E2eError> app_message_seal(RoomGroup& room, ByteSpan plaintext, Random& random);

// Members the statement voids or whose tickets expired in group time (at most
// 4, in leaf order, never the own leaf), with the commit data proving it.
std::pair<std::vector<uint32_t>, CommitAd> removal_candidates(const RoomGroup& room,
                                                              const std::optional<HeldStatement>& statement);

// The largest iat of the table's tickets.
uint64_t group_time(const std::vector<RoomMember>& table);
bool ticket_expired(const Ticket& ticket, uint64_t group_time);

}  // namespace hv::e2e
