// The inbound filter, the flush of the room's outputs, presence and voice opening.
#include "desktop/session/e2e_link/e2e_link.h"

#include "base/byte_writer.h"
#include "desktop/records/media_header.h"

namespace hv::e2e {
namespace {

// Filters inbound media messages and turns the room's outputs into messages to send or deliver. On
// a plain link a well-formed message passes through unchanged. On an encrypted link, control and
// sealed application data go to the room and its outputs through the flush, while sealed voice is
// opened directly. The presence map ties relay peers to user ids, and voice is opened under the
// user id found there. The functions share link.mu, which must be free when the flush or the voice
// opening is called, since both take it themselves.
constexpr uint8_t kKindVoice = 1;
constexpr uint8_t kKindAppData = 10;
constexpr uint8_t kKindControl = 11;
constexpr uint8_t kSealedFlag = records::kFlagSealed;
constexpr uint8_t kDawClass = 1;
constexpr uint8_t kVoiceClass = 2;

bool media_head_ok(ByteSpan m) {
  // The length is tested first so the indexed reads stay in range. source_peer_of and the header
  // slices below rely on this check having passed.
  return m.size() >= records::kMediaHeaderLen && m[0] == records::kMediaMagic && m[1] == records::kMediaVersion;
}

// Little-endian: bytes 01 02 00 00 give 1 + 2 * 256 = 513. The top byte is widened before its
// shift because shifting an int by 24 could reach the sign bit.
uint32_t source_peer_of(ByteSpan m) { return m[4] | m[5] << 8 | m[6] << 16 | static_cast<uint32_t>(m[7]) << 24; }

// The received header with flag bit 1 cleared, then the opened payload.
Bytes opened_voice(ByteSpan header, uint32_t source_peer, ByteSpan payload) {
  Bytes out;
  ByteWriter w(out);
  w.write(header.first(3));
  w.write_u8(header[3] & static_cast<uint8_t>(~kSealedFlag));
  // Bytes 4 to 7 are written from the argument, so a released frame, whose stored header need not
  // name the peer, still shows its sender.
  w.write_u32_le(source_peer);
  w.write(header.subspan(8, records::kMediaHeaderLen - 8));
  w.write(payload);
  return out;
}

// The map is walked in peer order, so a user present as peers 3 and 8 is reported as 3. Ids of
// zero or less are skipped before the cast, which would turn -1 into a huge user id.
std::optional<uint32_t> peer_of_uid(const std::map<uint32_t, int64_t>& present, uint64_t uid) {
  for (const auto& [peer, u] : present) {
    if (u > 0 && static_cast<uint64_t>(u) == uid) return peer;
  }
  return std::nullopt;
}

}  // namespace

std::string_view e2e_alert_text(uint8_t code) {
  // The range is tested before the cast, so a code above kContained gives empty text.
  if (code > static_cast<uint8_t>(RoomAlert::kContained)) return {};
  return room_alert_text(static_cast<RoomAlert>(code));
}

std::vector<Bytes> e2e_link_flush(E2eLink& link, RoomOutputs outputs, std::vector<Bytes>* deliver,
                                  uint32_t source_peer) {
  std::vector<Bytes> send;
  std::vector<QueuedFrame> released;
  for (RoomOutput& out : outputs) {
    if (auto* c = std::get_if<SendControl>(&out)) {
      send.push_back(media_message_build(kKindControl, 0, c->bytes));
    } else if (auto* a = std::get_if<SendApp>(&out)) {
      // The room's application bytes go out marked sealed, while those it has opened are delivered
      // below with flags 0.
      send.push_back(media_message_build(kKindAppData, kSealedFlag, a->bytes));
    } else if (auto* r = std::get_if<ReportRemoved>(&out)) {
      MutexLock lock(link.channels->mu);
      if (!link.channels->closed) link.channels->removals.push_back(*r);
    } else if (auto* d = std::get_if<DeliverApp>(&out)) {
      // All application data from one flush carries the peer of the message being handled.
      if (deliver) deliver->push_back(media_message_build(kKindAppData, 0, d->bytes, source_peer));
    } else if (auto* alert = std::get_if<AlertOutput>(&out)) {
      MutexLock lock(link.mu);
      link.warning = std::string(room_alert_text(alert->code));
    } else if (std::holds_alternative<EpochChanged>(out)) {
      // Back in the room: the removal is over, and shows once per removal.
      MutexLock lock(link.mu);
      if (link.warning == room_alert_text(RoomAlert::kRemoved)) link.warning.clear();
    } else if (auto* f = std::get_if<ReleasedFrame>(&out)) {
      // Frames of the DAW class are parked in pending_daw under the lock. The others wait until
      // the loop ends, so they are opened after all the outputs have been applied.
      if (f->frame.stream_class == kDawClass) {
        MutexLock lock(link.mu);
        link.pending_daw.push_back({std::move(f->frame.header), std::move(f->frame.frame)});
      } else {
        released.push_back(std::move(f->frame));
      }
    }
  }
  // Without a delivery list, as on the tick or after a watcher's report, released voice is dropped
  // here.
  if (!deliver || released.empty()) return send;
  // Released voice: opened as it arrived, under the sender it was checked against.
  for (QueuedFrame& q : released) {
    MutexLock lock(link.mu);
    // The lock was free between frames, so the room is tested again for each one. The exact header
    // length matters because opened_voice slices it at fixed offsets.
    if (!link.room || q.header.size() != records::kMediaHeaderLen || !q.check_peer) continue;
    const auto peer = peer_of_uid(link.present, q.peer);
    // A sender who has left since the frame was queued has no peer to show, so the frame is
    // dropped.
    if (!peer) continue;
    auto opened = room_open_frame(*link.room, q.stream_class, true, q.peer, q.header, q.frame, link.clock.now());
    if (opened) deliver->push_back(opened_voice(q.header, *peer, *opened));
  }
  return send;
}

session::E2eInbound e2e_link_control_in(E2eLink& link, ByteSpan message) {
  session::E2eInbound in;
  if (!media_head_ok(message)) return in;
  const uint8_t kind = message[2];
  const uint8_t flags = message[3];
  const uint32_t source_peer = source_peer_of(message);
  if (e2e_link_is_plain(link)) {
    in.frames.emplace_back(message.begin(), message.end());
    return in;
  }
  const ByteSpan payload = message.subspan(records::kMediaHeaderLen);
  const bool sealed = flags & kSealedFlag;
  RoomOutputs outputs;
  // Unsealed application data fails this test and ends in the last branch, so it never reaches the
  // room.
  if (kind == kKindControl || (kind == kKindAppData && sealed)) {
    MutexLock lock(link.mu);
    if (link.closed || link.state != E2eLinkState::kEncrypted || !link.room) return in;
    const Clock::TimePoint now = link.clock.now();
    outputs = kind == kKindControl ? room_control_in(*link.room, payload, now) : room_app_in(*link.room, payload, now);
  } else if (kind == kKindVoice && sealed) {
    // No lock is held here because e2e_link_open_media takes link.mu itself.
    if (auto opened = e2e_link_open_media(link, message.first(records::kMediaHeaderLen), payload)) {
      in.frames.push_back(std::move(*opened));
    }
    return in;
  } else {
    // Unsealed media and unknown kinds never reach an encrypted session.
    return in;
  }
  in.replies = e2e_link_flush(link, std::move(outputs), &in.frames, source_peer);
  return in;
}

std::optional<Bytes> e2e_link_open_media(E2eLink& link, ByteSpan header, ByteSpan payload) {
  if (!media_head_ok(header)) return std::nullopt;
  const uint32_t source_peer = source_peer_of(header);
  MutexLock lock(link.mu);
  if (link.closed || link.state != E2eLinkState::kEncrypted || !link.room) return std::nullopt;
  // Voice is opened only as the member the relay says sent it.
  auto it = link.present.find(source_peer);
  if (it == link.present.end() || it->second <= 0) return std::nullopt;
  // The authenticated header has bytes 4 to 7 zeroed, since the relay fills in the source peer
  // after the sender has sealed the frame.
  const Bytes ad = media_header_bytes(header);
  auto opened = room_open_frame(*link.room, kVoiceClass, true, static_cast<uint64_t>(it->second), ad, payload,
                                link.clock.now());
  if (!opened) return std::nullopt;
  return opened_voice(header, source_peer, *opened);
}

void e2e_link_set_present(E2eLink& link, const std::vector<std::pair<uint32_t, int64_t>>& members) {
  std::vector<uint64_t> uids;
  uids.reserve(members.size());
  // An id of zero or less becomes 0 instead of being skipped, so the room's list is as long as the
  // member list. link.present keeps the raw id, and the lookups above reject it.
  for (const auto& [peer, uid] : members) uids.push_back(uid > 0 ? static_cast<uint64_t>(uid) : 0);
  MutexLock lock(link.mu);
  if (link.closed) return;
  link.present.clear();
  for (const auto& [peer, uid] : members) link.present[peer] = uid;
  if (link.room) room_set_present(*link.room, uids, link.clock.now());
}

}  // namespace hv::e2e
