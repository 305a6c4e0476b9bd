// The room's media frames (sealed with per-class SFrame senders, opened after
// the class, sender and relay-peer checks, held back when they name the next
// epoch) and the group's private application messages.
#include <algorithm>

#include "base/byte_reader.h"
#include "base/e2e_labels.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/e2e/room.h"
#include "desktop/e2e/src/security_code.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/room_time.h"

namespace hv::e2e {
namespace {

bool is_own_leaf(const E2eRoom& room, uint32_t leaf) {
  return room.mls.group && room.mls.group->own_leaf() == leaf;
}

// Compares another member's view of the epoch with ours. The 41 bytes are the type byte, the epoch
// in 8 bytes big-endian, 16 of the epoch authenticator digest and 16 of the roster digest, as
// room_epoch_auth writes them. A message of another length or epoch is ignored, since members
// change epochs at different moments; a differing digest in the same epoch is an integrity
// failure.
RoomOutputs check_epoch_auth(E2eRoom& room, ByteSpan plain, Instant now) {
  if (plain.size() != 41 || !room.mls.group) return {};
  ByteReader r(plain.subspan(1, 8));
  uint64_t epoch = 0;
  if (!r.read_u64_be(epoch) || epoch != room.mls.group->epoch()) return {};
  auto auth = room_epoch_authenticator(room.mls);
  if (!auth) return {};
  const Digest16 mine = epoch_authenticator(auth->span());
  bool same = crypto::ct_equal(mine, plain.subspan(9, 16));
  if (same) same = crypto::ct_equal(roster_digest(room.mls.members), plain.subspan(25, 16));
  if (!same) return room_integrity_failure(room, now);
  return {};
}

// Takes the next stream index of this epoch for a new own stream of class
// `cls`; the room lists its DAW streams for the plug-in.
std::optional<SframeKid> take_stream_kid(E2eRoom& room, uint8_t cls) {
  // The index is shared by all classes and only grows within an epoch, so no two own streams get
  // the same KID under one epoch secret. When the range is used up, no new stream can start until
  // room_enter_epoch sets the index back.
  if (!room.epoch_secret || !room.mls.group || room.next_stream_index > kMaxStreamIndex) return std::nullopt;
  const uint32_t leaf = room.mls.group->own_leaf();
  // The leaf has one byte in the KID. Leaf 256 would be cut to 0 and pass for another member, so
  // larger leaves get no stream.
  if (leaf > 255) return std::nullopt;
  const SframeKid kid = make_kid(room.epoch_secret->second, uint8_t(leaf), cls, room.next_stream_index++);
  if (cls == 1) room.daw_kids.push_back(kid);
  return kid;
}

}  // namespace

// Reserves a class 1 stream for frames sealed outside room_seal_frame; those are reported back
// through room_note_sent_frame.
std::optional<uint16_t> room_next_stream_index(E2eRoom& room) {
  const std::optional<SframeKid> kid = take_stream_kid(room, 1);
  if (!kid) return std::nullopt;
  return kid_stream_index(*kid);
}

std::optional<Bytes> room_seal_frame(E2eRoom& room, uint8_t cls, ByteSpan plaintext, ByteSpan header) {
  if (!room.epoch_secret || !room.mls.group) return std::nullopt;
  const auto& base = room.epoch_secret->first;
  // Each class has one sender per epoch, made at its first frame and kept, so that its counter
  // runs on from frame to frame. room_enter_epoch clears the map because the cached senders hold
  // keys of the old epoch.
  auto sender = room.class_senders.find(cls);
  if (sender == room.class_senders.end()) {
    const std::optional<SframeKid> kid = take_stream_kid(room, cls);
    if (!kid) return std::nullopt;
    auto made = sframe_kid_sender(base, *kid);
    if (!made || kid_class(*kid) != cls) return std::nullopt;
    sender = room.class_senders.emplace(cls, std::move(*made)).first;
  }
  Bytes out;
  auto sealed = sframe_seal(sender->second, header, plaintext, out);
  if (!sealed) return std::nullopt;
  // A slot is new when the KID has none noted yet or the counter has moved into another one. The
  // commitment to the slot's secret is then queued once, not for each frame, while the frame's
  // digest is queued every time for the next manifest.
  const uint32_t slot = kid_slot(sealed->kid, sealed->counter);
  auto known = room.kid_slots.find(sealed->kid);
  const bool new_slot = known == room.kid_slots.end() || known->second != slot;
  if (new_slot) room.kid_slots[sealed->kid] = slot;
  if (room.outbox) {
    manifest_outbox_note_frame(*room.outbox, sealed->kid, sealed->counter, sealed->digest);
    if (new_slot) {
      if (auto s = sframe_frame_slot_secret(base, sealed->kid, sealed->counter)) {
        manifest_outbox_note_slot(*room.outbox, {sealed->kid, s->slot, sframe_slot_commitment(s->secret)});
      }
    }
  }
  return out;
}

// Opens one received frame. The cheap checks on the header come first, then the epoch, the sender
// and the decryption, and last the manifest verdict, so a frame that decrypts well is still
// withheld unless its stream is verified.
Result<Bytes, E2eError> room_open_frame(E2eRoom& room, uint8_t cls, bool check_peer, uint64_t peer, ByteSpan header,
                                        ByteSpan frame, Instant now) {
  auto h = sframe_parse_header(frame.first(std::min(frame.size(), kSframeMaxHeaderLen)));
  if (!h) return h.error();
  // The range test must stand before the cast: a KID of 0x100000001 would otherwise be cut to 1
  // and be taken for another stream.
  if (h->kid > 0xFFFFFFFFull) return malformed("kid range");
  const auto kid = static_cast<SframeKid>(h->kid);
  if (!kid_class_valid(kid) || kid_class(kid) != cls) return rules("class does not match the stream kind");
  // The KID has only the low byte of the epoch, so the key ring is compared on that byte.
  const bool held = std::any_of(room.key_ring.epochs.begin(), room.key_ring.epochs.end(),
                                [&](const EpochKeys& e) { return uint8_t(e.epoch) == kid_epoch_byte(kid); });
  if (!held) {
    // Frames can overtake the commit that opens their epoch. Those naming the next epoch wait in
    // the queue, up to its cap, and the byte wraps with the epoch: at 255 the next is 256, which
    // shows as 0. The caller gets the pending error whether the frame was queued or not.
    if (room.mls.group && kid_epoch_byte(kid) == uint8_t(room.mls.group->epoch() + 1) &&
        room.queue.size() < kMaxQueuedFrames) {
      room.queue.push_back(QueuedFrame{check_peer, peer, Bytes(header.begin(), header.end()), now, cls,
                                       Bytes(frame.begin(), frame.end())});
    }
    return kPendingError;
  }
  const RoomMember* sender = member_table_find(room.mls.members, kid_leaf(kid));
  if (sender == nullptr) return rules("unknown or own leaf");
  // The peer the relay named must own the leaf in the KID, which ties the frame to the user it is
  // attributed to.
  if (check_peer && sender->user_id != peer) return rules("frame names another member's leaf");
  if (is_own_leaf(room, kid_leaf(kid))) return rules("unknown or own leaf");
  Bytes plain;
  auto opened = sframe_open(room.key_ring, frame, header, plain);
  if (!opened) return opened.error();
  // Comes after the decryption so that only a frame sealed with the epoch's keys counts as a sign
  // of life, not a header that merely names the leaf.
  room_note_alive(room, sender->user_id, now);
  const FrameVerdict verdict = manifest_state_check_frame(room.manifests, kid, opened->counter, opened->digest, now);
  if (verdict.event) (void)room_stream_alert(room, *verdict.event);
  // Evidence is noted with the current epoch secret, so a late frame from an earlier epoch still
  // in the key ring is left out.
  if (room.evidence && room.epoch_secret && room.epoch_secret->second == opened->epoch) {
    report_evidence_note_frame(*room.evidence, kid, opened->counter, header, frame, room.epoch_secret->first, now);
  }
  if (verdict.status != StreamStatus::kVerified) return rules("stream muted: not verified");
  return plain;
}

// Gives the manifest verdict for a frame that was opened elsewhere, along with any alert it
// raises. Unknown leaves and our own get status 2 without reaching the manifest state.
std::pair<uint8_t, RoomOutputs> room_check_stream(E2eRoom& room, SframeKid kid, uint64_t counter,
                                                  const Digest16& digest, Instant now) {
  if (member_table_find(room.mls.members, kid_leaf(kid)) == nullptr || is_own_leaf(room, kid_leaf(kid))) return {2, {}};
  const FrameVerdict verdict = manifest_state_check_frame(room.manifests, kid, counter, digest, now);
  RoomOutputs out;
  if (verdict.event) out = room_stream_alert(room, *verdict.event);
  return {static_cast<uint8_t>(verdict.status), std::move(out)};
}

// Adds a frame sealed elsewhere to the outbox, so the next manifest covers it. It must be from our
// leaf and the outbox's epoch; a late report from before an epoch change would otherwise land in
// the wrong manifest.
void room_note_sent_frame(E2eRoom& room, SframeKid kid, uint64_t counter, const Digest16& digest) {
  if (!room.mls.group || !is_own_leaf(room, kid_leaf(kid)) || !room.outbox ||
      uint8_t(room.outbox->epoch) != kid_epoch_byte(kid)) {
    return;
  }
  manifest_outbox_note_frame(*room.outbox, kid, counter, digest);
}

RoomOutputs room_forward_app(E2eRoom& room, ByteSpan bytes) {
  ByteReader r(bytes);
  uint32_t word = 0;
  // Reading the word also proves that there are at least 4 bytes, which the iterator offset below
  // relies on.
  if (!r.read_u32_le(word)) return {};
  Bytes plain = {5};
  plain.insert(plain.end(), bytes.begin() + 4, bytes.end());
  return room_send_app(room, word, plain);
}

// Strips the 4-byte routing word, so at least 5 bytes are needed. A message that fails to open or
// is rejected just yields nothing; only a failure reported by the guard resets the room.
RoomOutputs room_app_in(E2eRoom& room, ByteSpan bytes, Instant now) {
  if (bytes.size() < 5 || !room.mls.group) return {};
  const Bytes message(bytes.begin() + 4, bytes.end());
  RoomOutputs out;
  const bool handled = e2e_handle_peer_input([&] {
    if (auto taken = room_take_app(room, message, now)) out = std::move(*taken);
  });
  if (!handled) return room_recover(room, now);
  return out;
}

Result<RoomOutputs, E2eError> room_take_app(E2eRoom& room, ByteSpan message, Instant now) {
  auto opened = app_message_open(room.mls, message);
  if (!opened) return opened.error();
  const RoomMember* sender = member_table_find(room.mls.members, opened->sender);
  if (sender == nullptr) return kNoGroupError;
  // Any message that opened counts as life, even if its type is unknown or its content is rejected
  // below.
  room_note_alive(room, sender->user_id, now);
  const ByteSpan plain = opened->plaintext.span();
  if (plain.empty()) return RoomOutputs{};
  switch (plain[0]) {
    case 1: {
      auto manifest = manifest_verify(plain.subspan(1), sender->signature_key);
      if (!manifest) return manifest.error();
      const Bytes& id = room.mls.group->group_id();
      // A valid signature alone isn't enough: the manifest must name the leaf that sent it, this
      // session, and the generation, which is the last 16 bytes of the group id. This stops a
      // manifest signed for another group or sent on by another member from being applied.
      if (manifest->sender_leaf != opened->sender || manifest->session != room.config.sid || id.size() < 16 ||
          !std::equal(id.end() - 16, id.end(), manifest->generation.begin())) {
        return rules("manifest context");
      }
      if (room.evidence && sender->user_id != room.config.own_uid) {
        report_evidence_note_manifest(*room.evidence, opened->sender, plain.subspan(1), now);
      }
      RoomOutputs out;
      for (const StreamEvent& e : manifest_state_apply(room.manifests, *manifest, now)) {
        append(out, room_stream_alert(room, e));
      }
      return out;
    }
    case 2:
      return check_epoch_auth(room, plain, now);
    case 3:
      if (plain.size() == 2) room.recording[sender->user_id] = plain[1] == 1;
      return RoomOutputs{};
    case 5: {
      // Four zero bytes take the place of the routing word that room_forward_app took off, so the
      // delivered payload has the same layout as the one handed in: a word and 3 bytes of content
      // arrive as 7 bytes.
      Bytes payload(4, 0);
      payload.insert(payload.end(), plain.begin() + 1, plain.end());
      return RoomOutputs{DeliverApp{std::move(payload), sender->user_id}};
    }
    default:
      return RoomOutputs{};
  }
}

}  // namespace hv::e2e
