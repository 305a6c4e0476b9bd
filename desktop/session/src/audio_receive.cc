// Receivers of a session without its audio part: voice and sound are dropped
// and no member's voice offset is known.
#include "desktop/session/src/audio_receive.h"

namespace hv::session {

void session_voice_receive(Session&, const records::MediaHeader&, ByteSpan) {}
void session_sound_receive(Session&, const records::MediaHeader&, ByteSpan) {}
VoicePeerOffset session_voice_peer_offset(Session&, uint32_t) { return {}; }
std::optional<double> session_daw_delay_ms(Session&) { return std::nullopt; }

}  // namespace hv::session
