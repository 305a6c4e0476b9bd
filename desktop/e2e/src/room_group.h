// The MLS side of a session's room: the device's MLS client with its identity
// and rules hooks, the group (created, or joined by external commit, never by
// Welcome), the member table of its tree, the pending external join and the
// pending own commit, and the own commits a member makes (ticket refresh and
// removals). Every failure leaves the state as it was; state changes are
// computed on copies and swapped in. Owned by the room, used under its
// owner's lock; nothing here blocks, reads a clock or does I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "base/result.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/group_records.h"
#include "desktop/e2e/member_table.h"
#include "desktop/e2e/mls/mls.h"
#include "desktop/e2e/src/sframe_keys.h"
#include "desktop/e2e/signed_object.h"

namespace hv::e2e {

inline constexpr std::string_view kGroupIdPrefix = "hv-e2e-2/";
inline constexpr size_t kGroupIdSuffixLen = 16;
inline constexpr size_t kMaxGroupInfoLen = 65536;
inline constexpr size_t kMaxRemovalsPerCommit = 4;

struct RoomGroup {
  SiteKeys keys;
  std::string ticket_text;  // the own ticket as the service issued it
  std::string sid;          // from the own ticket
  std::string app;          // cut to at most 32 bytes
  uint64_t own_uid = 0;
  DeviceId own_did{};
  uint32_t pr = 0;  // members this device removed for absence
  mls::ClientConfig client;
  std::optional<mls::Group> group;
  std::optional<mls::ExternalJoin> pending_join;
  std::vector<RoomMember> pending_join_members;  // the checked table of pending_join's tree
  std::optional<Bytes> pending_commit;
  std::vector<RoomMember> members;
  TicketCache tickets;  // each leaf's ticket text is verified once per room
};

// The hooks the MLS layer runs for every leaf and commit: the credential must
// be "hv1:" uid ":" did, a tree holds each device once, a leaf is replaced
// only by the same device, and the proposal rules below.
mls::Hooks e2e_hooks();
// Proposal rules: at most 5 proposals; members commit Remove only, external
// joiners Remove and ExternalInit. The error text or nothing.
std::optional<std::string_view> e2e_rules_proposal_filter(bool external,
                                                          const std::vector<mls::Proposal>& proposals);

// The device's own admission: the ticket must verify and name this user,
// device id and key (rules "ticket is not for this device").
Result<RoomGroup, E2eError> room_setup_identity(const DeviceSigningKey& key, uint64_t own_uid,
                                                const DeviceId& own_did, std::string ticket_text,
                                                SiteKeys keys, std::string_view app);

// "hv-e2e-2/" + sid + "/" + the 16 bytes.
Bytes room_group_id(std::string_view sid, ByteSpan suffix);

// Creates the group (policy with the capacity clamped to 2..32 and the
// ticket's door flag), installs it with its member table and returns its
// GroupInfo.
Result<Bytes, E2eError> room_create_group(RoomGroup& room, const std::array<uint8_t, 16>& suffix,
                                          uint32_t room_cap, Random& random);
// Checks a GroupInfo from the relay and builds the external commit into it
// (removing this device's stale leaf, if the tree still holds one); keeps it
// as the pending join and returns the commit to send.
Result<Bytes, E2eError> room_check_group_info(RoomGroup& room, ByteSpan group_info, Random& random);
// The GroupInfo of the current epoch with external_pub and ratchet_tree; no
// group gives kind no group.
Result<Bytes, E2eError> room_export_group_info(const RoomGroup& room);

// The own leaf record: the room's ticket, app text and pr.
HvLeaf own_leaf_extension(const RoomGroup& room);

// A refreshed ticket must verify and name the user, device, key and session
// of the room's own ticket, and be no older ("refresh ticket mismatch").
Status<E2eError> room_check_refresh_ticket(RoomGroup& room, std::string_view new_ticket);
// A leaf-update commit carrying a refreshed ticket that passes the check above.
Result<Bytes, E2eError> room_refresh_ticket(RoomGroup& room, std::string_view new_ticket, Random& random);
// One own commit with a path update and the leaf record (the room's own when
// none is given); removes the `pres` leaves of `ad`. Kept as the pending commit.
Result<Bytes, E2eError> room_commit_leaf_update(RoomGroup& room, const CommitAd& ad,
                                                const std::optional<HvLeaf>& leaf, Random& random);
// Removes `leaves` and the `pres` leaves of `ad` (1 to 4 after merging) and
// raises the own leaf's pr by the number of `pres` entries.
Result<Bytes, E2eError> room_commit_removals(RoomGroup& room, std::vector<uint32_t> leaves, const CommitAd& ad,
                                             Random& random);
void room_discard_pending(RoomGroup& room);
void room_reset_group(RoomGroup& room);
// A copy of the epoch authenticator; the caller wipes it (SecretBytes does).
Result<SecretBytes, E2eError> room_epoch_authenticator(const RoomGroup& room);

// The SFrame key chain's view of the group's exporter.
class GroupExporter final : public EpochExporter {
 public:
  explicit GroupExporter(const mls::Group& group) : group_(group) {}
  std::optional<SecretBytes> export_secret(std::string_view label, ByteSpan context, size_t len) override;

 private:
  const mls::Group& group_;
};

}  // namespace hv::e2e
