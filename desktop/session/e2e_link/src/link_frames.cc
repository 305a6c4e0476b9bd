// Sealed voice, DAW frames opened, application data and the recording flag.
#include "base/sound_frame.h"
#include "desktop/records/media_header.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {
namespace {

// Seals outgoing voice, opens sealed DAW frames and wraps application data and the recording flag
// for the room. On a plain link, voice and DAW frames pass unchanged and application data goes out
// unsealed; in the refused, undecided and closed states nothing passes. Functions that produce
// room outputs collect them under link.mu and turn them into relay messages after releasing it.
constexpr uint8_t kFrameDawClass = 1;
constexpr uint8_t kFrameVoiceClass = 2;
constexpr uint8_t kRecordingType = 3;

// Test this in the same hold of the mutex that uses the room, since a close or a new welcome can
// reset the room between two holds.
bool encrypted_room(const E2eLink& link) REQUIRES(link.mu) {
  return !link.closed && link.state == E2eLinkState::kEncrypted && link.room.has_value();
}

}  // namespace

std::optional<Bytes> e2e_link_seal_frame(E2eLink& link, ByteSpan message) {
  if (e2e_link_is_plain(link)) return Bytes(message.begin(), message.end());
  // The length is tested first, so the header bytes read here and copied below exist.
  if (message.size() < records::kMediaHeaderLen || message[0] != records::kMediaMagic ||
      message[1] != records::kMediaVersion) {
    return std::nullopt;
  }
  Bytes out(message.begin(), message.begin() + records::kMediaHeaderLen);
  // The flag is set before the associated data is taken, so the seal covers the header as it is
  // sent, flag included.
  out[3] |= records::kFlagSealed;
  const Bytes ad = media_header_bytes(out);
  std::optional<Bytes> sealed;
  {
    MutexLock lock(link.mu);
    // The plain check above has released the mutex, and the link may have closed since; hence this
    // second test.
    if (!encrypted_room(link)) return std::nullopt;
    sealed = room_seal_frame(*link.room, kFrameVoiceClass, message.subspan(records::kMediaHeaderLen), ad);
  }
  if (!sealed) return std::nullopt;
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::vector<Bytes> e2e_link_open_frame(E2eLink& link, ByteSpan frame, int64_t sender_uid) {
  std::vector<Bytes> result;
  MutexLock lock(link.mu);
  if (link.closed) return result;
  if (link.state == E2eLinkState::kPlain) {
    result.emplace_back(frame.begin(), frame.end());
    return result;
  }
  if (link.state != E2eLinkState::kEncrypted) return result;
  const Clock::TimePoint now = link.clock.now();
  // A call without a sender (0 or less) falls back to the last one known, which is 0 until a first
  // sender has been named.
  if (sender_uid > 0) link.last_daw_uid = sender_uid;
  const int64_t uid = link.last_daw_uid;
  // Released frames go ahead of the new one. The list is emptied here, so each of them gets one
  // try.
  std::vector<PendingDawFrame> taken = std::exchange(link.pending_daw, {});
  // With the 24-byte header, the shortest accepted frame of 41 bytes leaves a 17-byte body.
  if (frame.size() > 40 && frame[0] == kSoundFrameMagic && frame[1] == kSoundFrameSealedVersion) {
    taken.push_back({Bytes(frame.begin(), frame.begin() + kSoundFrameHeaderLen), Bytes(frame.begin() + kSoundFrameHeaderLen,
                                                                                  frame.end())});
  } else {
    ++link.daw_dropped;
  }
  for (PendingDawFrame& f : taken) {
    if (!link.room) break;
    // Without a known sender there is nobody to check the frame against.
    if (uid <= 0) {
      ++link.daw_dropped;
      continue;
    }
    auto opened = room_open_frame(*link.room, kFrameDawClass, true, static_cast<uint64_t>(uid), f.header, f.body, now);
    if (!opened) {
      // A pending frame isn't counted as dropped, because the room has not finally refused it.
      if (opened.error().kind != E2eErrorKind::kPending) ++link.daw_dropped;
      continue;
    }
    Bytes out = std::move(f.header);
    // The room needed the header as it was sealed, so the version byte changes only after opening,
    // to mark the body as plain sound.
    out[1] = kSoundFrameVersion;
    out.insert(out.end(), opened->begin(), opened->end());
    result.push_back(std::move(out));
    ++link.daw_ok;
  }
  return result;
}

std::optional<Bytes> e2e_link_forward_app_message(E2eLink& link, ByteSpan payload) {
  if (e2e_link_is_plain(link)) return media_message_build(10, 0, payload);
  RoomOutputs outs;
  {
    MutexLock lock(link.mu);
    if (!encrypted_room(link)) return std::nullopt;
    outs = room_forward_app(*link.room, payload);
  }
  for (RoomOutput& o : outs) {
    // The first SendApp among the outputs becomes the message; without one, nothing is sent.
    if (auto* app = std::get_if<SendApp>(&o)) return media_message_build(10, records::kFlagSealed, app->bytes);
  }
  return std::nullopt;
}

std::vector<Bytes> e2e_link_announce_recording(E2eLink& link, bool on) {
  RoomOutputs outs;
  {
    MutexLock lock(link.mu);
    if (!encrypted_room(link)) return {};
    // The body is {3, 1} when recording starts and {3, 0} when it stops.
    const uint8_t body[2] = {kRecordingType, static_cast<uint8_t>(on ? 1 : 0)};
    outs = room_send_app(*link.room, 0, body);
  }
  return e2e_link_flush(link, std::move(outs), nullptr, 0);
}

}  // namespace hv::e2e
