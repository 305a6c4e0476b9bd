// The voice and sound receivers as the media receive path reaches them. The
// session's audio part implements them; each takes its own lock.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "desktop/records/media_header.h"

namespace hv::session {

class Session;

// A kind-1 voice message, under the voice receive lock.
void session_voice_receive(Session& s, const records::MediaHeader& head, ByteSpan body);
// A kind-5 shared-sound message, under the room-sound lock.
void session_sound_receive(Session& s, const records::MediaHeader& head, ByteSpan body);

// How far a member's voice runs behind its sender's clock, when known.
struct VoicePeerOffset {
  bool known = false;
  int64_t offset_us = 0;
};
// Under the voice receive lock.
VoicePeerOffset session_voice_peer_offset(Session& s, uint32_t peer);
// The delay of the DAW link's audio in ms, when the session has a DAW link
// whose audio has one.
std::optional<double> session_daw_delay_ms(Session& s);

}  // namespace hv::session
