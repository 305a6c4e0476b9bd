// The voice and sound receivers reached from the media receive path, and the
// delays the picture release lines up with.
#include "desktop/session/src/audio_receive.h"

#include "base/media_clock.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {

void session_voice_receive(Session& s, const records::MediaHeader& head, ByteSpan body) {
  const Clock::TimePoint now = s.clock.now();
  VoiceReceiveState& rx = *s.audio->voice_rx;
  MutexLock lock(rx.mu);
  audio::voice_receive(rx.table, head.peer, head.seq, head.sent_us, body, now, media_clock_us());
}

void session_sound_receive(Session& s, const records::MediaHeader& head, ByteSpan body) {
  audio::RoomSound& state = *s.audio->room_sound;
  // Taken before the lock, so waiting for another thread does not count as a later arrival.
  // Microseconds become fractional milliseconds: 1500 us is 1.5.
  const double arrival_ms = static_cast<double>(media_clock_us()) / 1000.0;
  MutexLock lock(state.mu);
  audio::sound_receive(state, head.peer, body, arrival_ms);
}

VoicePeerOffset session_voice_peer_offset(Session& s, uint32_t peer) {
  const Clock::TimePoint now = s.clock.now();
  VoiceReceiveState& rx = *s.audio->voice_rx;
  MutexLock lock(rx.mu);
  const audio::VoicePeerTransit t = audio::voice_peer_stats(rx.table, peer, now);
  // The default result has known = false, so its zero offset cannot be taken for a measured one.
  if (!t.fresh) return {};
  return {true, static_cast<int64_t>(t.transit_us)};
}

std::optional<double> session_daw_delay_ms(Session& s) {
  // The pointer is copied under daw_mu and used after it is released: the link stays alive if the
  // session drops it meanwhile, and snapshot() runs without the lock.
  std::shared_ptr<audio::DawLink> link;
  {
    MutexLock lock(s.voice.daw_mu);
    link = s.voice.daw;
  }
  if (!link) return std::nullopt;
  const audio::DawLinkStatus d = link->snapshot();
  // A delay of zero or less counts as no delay, so a returned value is above zero.
  if (d.source == "voice" || d.delay_ms <= 0) return std::nullopt;
  return d.delay_ms;
}

}  // namespace hv::session
