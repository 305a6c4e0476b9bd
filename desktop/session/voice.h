// The session's voice and sound: the 20 ms voice step that mixes the
// received voices and the dubbed speech and sends the member's own voice,
// sound sharing, per-member volumes, low delay, the DAW receive link, and
// the translator's data to the room.
//
// Threads: session_audio_tick runs on the voice audio thread "hv-voice" only
// and never waits for a lock another thread holds for long, nor for the
// network; the other operations run on their callers' threads [any], take
// one session lock at a time and publish the state when they change it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/audio/voice_session.h"
#include "desktop/audio/daw_link.h"
#include "desktop/session/dub_queue.h"
#include "desktop/session/ports/session_audio.h"
#include "desktop/session/ports/sound_share.h"
#include "desktop/session/session.h"

namespace hv::session {

// Application data longer than this is dropped (with its 20-byte header the
// message stays within 4,096 bytes).
inline constexpr size_t kMaxAppDataLen = 4076;
inline constexpr std::string_view kSoundShareRefused = "Sharing sound isn't allowed for you in this session";

// The audio part with the real voice path: the microphone processor (echo
// cancelling as `config.aec` says) and a 32 kbit/s Opus voice encoder. Fails
// with the encoder's error text.
Result<std::shared_ptr<SessionAudio>, std::string> session_audio_new(const JoinConfig& config);

// The session as the voice audio engine drives it. Holds the session weakly:
// once it is gone the step plays silence.
std::shared_ptr<audio::VoiceSession> session_voice(const std::shared_ptr<Session>& s);

// One 20 ms voice step: `mic` (960 samples, cleaned in place), `room` (the
// other sound the output plays, 960 samples, or null); fills `out` with the
// received voices (first 960) and the dubbed speech (last 960). [hv-voice]
void session_audio_tick(Session& s, std::span<float, audio::kVoiceFrame> mic, const float* room,
                        std::span<float, 2 * audio::kVoiceFrame> out) noexcept;

// The session's dubbed-speech queue, which the voice step mixes; the
// translator holds it to queue its speech. [any]
std::shared_ptr<DubQueue> session_dub_queue(Session& s);

// Sound sharing: refused with kSoundShareRefused by the room's sound policy
// (the captures are then released); a running share is stopped first.
Status<std::string> session_start_sound_share_sources(Session& s, SoundShareSources sources, std::string_view label);
// The same without inputs: the share sends silence while the captures run.
Status<std::string> session_start_sound_share(Session& s, std::vector<std::shared_ptr<SoundCapture>> captures,
                                              std::string_view label);
void session_stop_sound_share(Session& s);
// A member's shared-sound gain (clamped to 0..2) and mute.
void session_set_sound_volume(Session& s, uint32_t peer, float volume, bool muted);
// Voice playout 40/200 ms on, 60/400 ms off, on every voice receiver and for
// new ones; the DAW playout 120 or 200 ms.
void session_set_low_delay(Session& s, bool on);
// The room sound read at an output device's `rate`. [main] The reader then
// belongs to the device thread.
std::unique_ptr<audio::MusicSource> session_room_sound_reader(Session& s, double rate);
// Attaches (or with null detaches) the session's DAW receive link.
void session_set_daw_link(Session& s, std::shared_ptr<audio::DawLink> link);
// The session's DAW receive link, or null.
std::shared_ptr<audio::DawLink> session_daw_link(Session& s);
// The session's program mix; null before it began.
std::shared_ptr<audio::ProgramMix> session_program_mix(Session& s);
// Allows or forbids the relay link's QUIC media path at once: the path task
// and the datagram pump are woken to start or stop it, without a reconnect.
void session_set_fast_path(Session& s, bool on);

// Sends the translator's data to the room as a kind-10 message, sealed when
// the room is protected; data over kMaxAppDataLen is dropped.
void session_send_app_data(Session& s, ByteSpan data);

}  // namespace hv::session
