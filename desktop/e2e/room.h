// E2eRoom: the end-to-end group of one session. One MLS group whose members
// are the session's devices, the member table of its tree, the SFrame keys
// of its epochs, the stream manifests, and the timers that keep the group in
// step with who is on the relay.
//
// The room performs no network I/O and reads no clock: every operation takes
// the current monotonic time where it needs one and returns the list of
// effects (RoomOutput) for its owner, the engine-side link, to carry out. The
// only file it touches is the crash breadcrumb. The room has no lock: its
// owner holds one around every call. Control and application messages from
// the relay are handled as peer input (peer_input_guard.h): an exception
// inside their handling goes to the panic hook, resets the room and asks to
// join again.
// Secrets are wiped as they are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "base/result.h"
#include "desktop/e2e/commit_rules.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/manifest.h"
#include "desktop/e2e/manifest_state.h"
#include "desktop/e2e/src/report_evidence.h"
#include "desktop/e2e/src/room_group.h"
#include "desktop/e2e/sframe.h"

namespace hv::e2e {

using Duration = Clock::Duration;

inline constexpr size_t kMaxQueuedFrames = 64;
inline constexpr size_t kMaxAppMessageSend = 4096;
inline constexpr uint16_t kMaxStreamIndex = 4095;

enum class RoomAlert : uint8_t {
  kForgedStream = 0,    // "Somebody tried to insert audio as another member..."
  kSenderError = 1,     // "An encryption error from one member's app..."
  kIntegrity = 2,       // "Encryption check failed..."
  kRelayMisbehaves = 3, // "The relay is not behaving..."
  kInvalidKey = 4,      // "Somebody tried to join or change the room with an invalid key..."
  kRemoved = 5,         // "You were removed from the encrypted room."
  kContained = 6,       // "An invalid message from the room was ignored..."
};
// The text the interface shows for an alert.
std::string_view room_alert_text(RoomAlert alert);

// A frame that names the next epoch, waiting for it.
struct QueuedFrame {
  bool check_peer = false;
  uint64_t peer = 0;
  Bytes header;
  Instant arrival{};
  uint8_t stream_class = 0;
  Bytes frame;
  bool operator==(const QueuedFrame&) const = default;
};

struct SendControl {
  Bytes bytes;  // one E2eControl
  bool operator==(const SendControl&) const = default;
};
struct SendApp {
  Bytes bytes;  // routing word (u32 little-endian), then a private MLS message
  bool operator==(const SendApp&) const = default;
};
struct ReportRemoved {
  uint64_t user_id = 0;
  uint64_t epoch = 0;
  bool operator==(const ReportRemoved&) const = default;
};
struct EpochChanged {
  uint64_t epoch = 0;
  bool added = false;
  bool operator==(const EpochChanged&) const = default;
};
struct DeliverApp {
  Bytes bytes;  // four zero bytes, then the payload
  uint64_t sender = 0;
  bool operator==(const DeliverApp&) const = default;
};
struct AlertOutput {
  RoomAlert code;
  std::optional<uint64_t> user_id;  // codes 0 and 1
  std::string reason;               // code 4
  bool operator==(const AlertOutput&) const = default;
};
struct ReleasedFrame {
  QueuedFrame frame;
  bool operator==(const ReleasedFrame&) const = default;
};
using RoomOutput = std::variant<SendControl, SendApp, ReportRemoved, EpochChanged, DeliverApp, AlertOutput,
                                ReleasedFrame>;
using RoomOutputs = std::vector<RoomOutput>;

enum class RoomState : uint8_t { kJoining, kEncrypted, kStopped };
// "joining", "encrypted" or "stopped".
std::string_view room_state_text(RoomState state);

struct RoomConfig {
  std::string sid;
  uint64_t own_uid = 0;
  DeviceId own_did{};
  SiteKeys keys;
  uint32_t room_cap = 2;
  bool keep_evidence = false;
  std::string app;   // shown to the other members, cut to 32 bytes
  Random* random = nullptr;  // the caller's; outlives the room
  // Called with each handshake while its breadcrumb is on disk. Tests crash
  // or throw here; the program leaves it empty.
  std::function<void(ByteSpan)> intake_probe;
};

struct E2eRoom {
  RoomConfig config;
  DeviceSigningKey identity;
  RoomGroup mls;
  std::optional<std::pair<Secret32, uint64_t>> epoch_secret;
  SframeReceiver key_ring;
  std::map<uint8_t, SframeSender> class_senders;
  std::map<SframeKid, uint32_t> kid_slots;
  std::vector<SframeKid> daw_kids;  // class-1 streams of this epoch, own and handed out
  uint16_t next_stream_index = 1;
  std::optional<ManifestOutbox> outbox;
  ManifestState manifests;
  std::optional<ReportEvidence> evidence;
  std::optional<HeldStatement> statement;
  std::optional<std::string> stashed_ticket;
  std::optional<std::string> security_code;
  std::optional<std::pair<std::string, Instant>> previous_code;
  std::deque<Instant> integrity_failures;
  std::optional<Instant> commit_pending_since;
  std::optional<Instant> commit_at;
  std::optional<Instant> join_retry_at;
  std::optional<Instant> manifest_due_at;
  std::optional<Instant> epoch_auth_at;
  Duration join_backoff = std::chrono::milliseconds(500);
  RoomState state = RoomState::kJoining;
  std::set<uint64_t> present;
  std::map<uint64_t, Instant> seen_at;
  std::map<uint64_t, bool> recording;
  std::deque<QueuedFrame> queue;
  bool relay_synced = false;
  std::optional<Digest16> crashed_digest;
  std::optional<std::filesystem::path> breadcrumb;
};

struct RoomViewMember {
  uint64_t user_id = 0;
  std::string app;
  std::string role;
  uint32_t leaves = 0;
  bool operator==(const RoomViewMember&) const = default;
};

struct RoomView {
  bool in_group = false;
  uint64_t epoch = 0;
  std::vector<RoomViewMember> members;
  std::vector<uint64_t> waiting;
  std::vector<uint64_t> muted;
  std::vector<uint64_t> unverified;
  std::vector<uint64_t> recording;
  std::optional<std::string> security_code;
  std::optional<std::string> previous_code;
  std::string_view state;
  bool operator==(const RoomView&) const = default;
};

// The room and its lifecycle. A ticket that isn't this device's, or is for
// another session than `config.sid`, leaves no room.
Result<E2eRoom, E2eError> room_new(RoomConfig config, const DeviceSigningKey& identity, std::string ticket);
void room_reset(E2eRoom& room);
RoomView room_view(const E2eRoom& room, Instant now);
std::map<uint64_t, std::vector<uint32_t>> room_member_leaves(const E2eRoom& room);
struct OwnKeys {
  uint32_t leaf = 0;
  std::vector<std::pair<uint64_t, Secret32>> class1;  // current epoch first
};
std::optional<OwnKeys> room_own_keys(E2eRoom& room);

// Handshake intake and the breadcrumb that guards it.
void room_set_breadcrumb(E2eRoom& room, const std::filesystem::path& path);
RoomOutputs room_take_handshake(E2eRoom& room, uint64_t epoch, ByteSpan handshake, Instant now);

// The control channel to the relay.
RoomOutputs room_control_in(E2eRoom& room, ByteSpan bytes, Instant now);
RoomOutputs room_control_dispatch(E2eRoom& room, uint8_t op, uint64_t epoch, ByteSpan payload, Instant now);
RoomOutputs room_relay_sync(E2eRoom& room, std::optional<uint64_t> relay_epoch, bool vote, Instant now);
RoomOutputs room_start_group(E2eRoom& room, Instant now);

// Media frames and application messages.
std::optional<Bytes> room_seal_frame(E2eRoom& room, uint8_t stream_class, ByteSpan plaintext, ByteSpan header);
// Errors of kind pending mean no key yet (queued for the next epoch, or dropped).
Result<Bytes, E2eError> room_open_frame(E2eRoom& room, uint8_t stream_class, bool check_peer, uint64_t peer,
                                        ByteSpan header, ByteSpan frame, Instant now);
std::pair<uint8_t, RoomOutputs> room_check_stream(E2eRoom& room, SframeKid kid, uint64_t counter,
                                                  const Digest16& digest, Instant now);
void room_note_sent_frame(E2eRoom& room, SframeKid kid, uint64_t counter, const Digest16& digest);
RoomOutputs room_forward_app(E2eRoom& room, ByteSpan bytes);
RoomOutputs room_app_in(E2eRoom& room, ByteSpan bytes, Instant now);
Result<RoomOutputs, E2eError> room_take_app(E2eRoom& room, ByteSpan message, Instant now);

// Timers, epochs and removals.
RoomOutputs room_tick(E2eRoom& room, Instant now);
void room_set_present(E2eRoom& room, const std::vector<uint64_t>& user_ids, Instant now);
// A member showed a sign of life (a message or frame of it opened): its
// absence grace starts again.
void room_note_alive(E2eRoom& room, uint64_t user_id, Instant now);
// This member's own link to the relay came back (every welcome).
void room_note_relinked(E2eRoom& room);
RoomOutputs room_take_statement(E2eRoom& room, std::string_view text, Instant now);
// A refreshed own ticket from the service: dropped unless it passes
// room_check_refresh_ticket; without a group it becomes the room's ticket,
// behind a pending commit it waits for that commit's echo, otherwise it goes
// out in a leaf-update commit.
RoomOutputs room_update_ticket(E2eRoom& room, std::string_view text, Instant now);
void room_plan_commit(E2eRoom& room, Instant now);
RoomOutputs room_enter_epoch(E2eRoom& room, Instant now, bool added);
RoomOutputs room_integrity_failure(E2eRoom& room, Instant now);
RoomOutputs room_recover(E2eRoom& room, Instant now);
RoomOutputs room_stream_alert(E2eRoom& room, const StreamEvent& event);
RoomOutputs room_request_join(E2eRoom& room, Instant now);
RoomOutputs room_send_app(E2eRoom& room, uint32_t routing_word, ByteSpan plaintext);
RoomOutputs room_epoch_auth(E2eRoom& room, Instant now);
RoomOutputs room_publish_manifests(E2eRoom& room);
std::vector<Bytes> manifest_batch(ManifestOutbox& outbox, uint32_t own_leaf, const DeviceSigningKey& key);

// Reads for the engine-side link.
// (epoch, key ids of this epoch's class-1 streams), or nothing before an epoch.
std::optional<std::pair<uint64_t, std::vector<SframeKid>>> room_daw_streams(const E2eRoom& room);
// 0 verified, 1 not verified, 2 muted or a leaf not in the member table.
uint8_t room_kid_verdict(const E2eRoom& room, SframeKid kid, Instant now);
std::optional<uint32_t> room_own_leaf(const E2eRoom& room);
// Takes the next free stream index of the epoch for a plug-in DAW stream
// (class 1); nothing once 4095 are taken or without an epoch.
std::optional<uint16_t> room_next_stream_index(E2eRoom& room);
// The report evidence about `user_id`, when the room keeps evidence and its
// subject is that member.
std::optional<ReportEvidenceContent> room_report_keys(const E2eRoom& room, uint64_t user_id);

}  // namespace hv::e2e
