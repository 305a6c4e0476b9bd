// The session engine's control plane: starts one joined session on a relay
// link, applies the relay's events to the room state, carries out the
// member's operations as relay control messages and publishes the UiState
// snapshot to a state callback.
//
// Threads: every operation may be called from any thread. The session's own
// tasks (relay events, the 50 ms tick, the 5 ms media tick) run on the
// SessionRuntime; it starts the threads "hv-sound-mix" and "hv-encoder".
// Locks: the status report's, then the send rate's, then the room state's,
// then at most one other session lock at a time (written on the locks and
// checked by the clang build); nothing is sent and the state callback never
// runs while the room-state lock is held. Operations queue their messages on the link and
// never wait for the network.
//
// Ownership: session_start returns the Session shared; its tasks and the
// encoder thread hold it too. After session_stop the relay's close arrives
// as Ended, the status turns "stopped" and every task and thread ends by
// itself; the last holder frees the Session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/session/ports/e2e_link.h"
#include "desktop/session/ports/frame_sink.h"
#include "platform/screen/input_injector.h"
#include "desktop/session/ports/session_audio.h"
#include "desktop/session/ports/sound_share.h"
#include "desktop/session/ports/translator.h"
#include "desktop/session/session_runtime.h"
#include "desktop/session/ui_state.h"
#include "desktop/video/video_encoder.h"

namespace hv::shell {
struct DiagLog;
}
namespace hv::relay {
class RelayRuntime;
class RelayTicketSource;
}  // namespace hv::relay

namespace hv::session {

// The query suffix of a session's relay link.
inline constexpr std::string_view kSessionQuerySuffix = "&ver=0.4.12";

// What the join command hands to the session start.
struct JoinConfig {
  std::string cid;    // the client id
  std::string proxy;  // HTTP proxy address, "" for none
  std::shared_ptr<E2eLink> e2e;
  uint32_t fixed_delay_ms = 0;
  bool aec = true;
  bool low_delay = false;
  bool daw_receive = true;
  uint8_t quality = 1;  // 0 saver, 1 auto, 2 max, 3 sharp, 4 smooth
};

using StateCallback = std::function<void(const UiState&)>;

// Makes the session's audio part; an error text when the voice encoder or
// processor cannot be made.
using AudioFactory = std::function<Result<std::shared_ptr<SessionAudio>, std::string>(const JoinConfig&)>;

class Session;

// Starts a session: opens the relay link (its connecting shows up later as
// link events), builds the room state with status "connecting" and starts the
// tasks and threads. Fails with the audio factory's text or a thread start
// error; then nothing it started is left running and the link is left.
Result<std::shared_ptr<Session>, std::string> session_start(
    SessionRuntime& runtime, relay::RelayRuntime& relay_runtime, const JoinConfig& config,
    std::shared_ptr<relay::RelayTicketSource> tickets, std::shared_ptr<video::InputInjector> injector,
    video::EncoderFactory encoder_factory, StateCallback on_state, AudioFactory make_audio = {});

// Winds the session down: the program mix, the sound share, the screen
// share, the encoder thread and last the relay link ("leave"). The status
// becomes "stopped" when the link's Ended arrives.
void session_stop(Session& s);

// Refreshes the derived fields and hands a copy to the state callback. Must
// not be called with the room-state lock held, nor from the state callback.
void session_publish_state(Session& s);
UiState session_snapshot(Session& s);
// True once the session's tasks and threads have all ended.
bool session_finished(Session& s);
// Waits until session_finished, at most `timeout` of real time.
bool session_wait_finished(Session& s, std::chrono::milliseconds timeout);

// Muting, recording, hosting and back-to-back.
void session_set_muted(Session& s, bool muted);
void session_set_recording(Session& s, bool on);
void session_mute_all(Session& s, bool on);
void session_host_ask(Session& s);
void session_give_host(Session& s, uint32_t peer);
void session_b2b_start(Session& s, uint32_t with);
void session_b2b_stop(Session& s);
// The body of the command "b2b_cue": local playback hears both sides of the
// handover at full volume while on. Sends nothing; publishes.
void session_b2b_cue(Session& s, bool on);
// Sends the handover with the position below; returns its anchor text.
std::string session_b2b_hand(Session& s, uint32_t bars);

struct TransportPosition {
  double in_ms = 0;
  double fade_ms = 0;
  std::string anchor;  // "bar", "beat" or "now"
};
TransportPosition session_transport_position(Session& s, uint32_t bars);

struct ViewRegion {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ViewRegion&) const = default;
};
void session_set_view_need(Session& s, uint32_t w, uint32_t h, std::optional<ViewRegion> region);
bool session_mic_open(Session& s);
int64_t session_host_uid(Session& s);
std::shared_ptr<SoundShare> session_sound_share_handle(Session& s);
// The session's end-to-end link; none in a room without protection.
std::shared_ptr<E2eLink> session_e2e_link(Session& s);

// Hands, the floor, host requests, push-to-talk, sound policy, points.
void session_raise_hand(Session& s, bool up);
void session_grant_speak(Session& s, int64_t uid, bool allow);
void session_voice_permit(Session& s, int64_t uid, bool allow);
void session_dismiss_hand(Session& s, uint32_t peer);
void session_lower_all_hands(Session& s);
void session_dismiss_note(Session& s);
void session_dismiss_host_ask(Session& s, uint32_t peer);
void session_request_host(Session& s);
void session_release_host(Session& s);
void session_set_ptt(Session& s, bool on);
void session_set_ptt_held(Session& s, bool held);
void session_set_sound_policy(Session& s, std::string_view who);
void session_stop_peer_sound(Session& s, uint32_t peer);
void session_send_point(Session& s, uint16_t x, uint16_t y, std::string_view tag);

// The DAW transport the member's plug-in reports (only while hosting).
struct DawTransport {
  double bpm = 0;
  double ppq = 0;
  uint32_t num = 4;
  uint32_t den = 4;
  bool playing = false;
  bool loop = false;
};
void session_send_transport(Session& s, const DawTransport& transport);

// Ends the member's own screen share: tells the room, disarms remote input.
void session_stop_share(Session& s);

// Remote-control requests and answers.
void session_request_control(Session& s);
void session_cancel_control_request(Session& s);
void session_allow_control(Session& s, uint32_t peer, bool mouse_only = false);
// Grants `request` only while that very request (peer and number) still
// waits; false when it has been answered, withdrawn or replaced meanwhile.
bool session_allow_control_request(Session& s, const ControlRequest& request, bool mouse_only);
void session_deny_control(Session& s, uint32_t peer);

// Attachments.
void session_set_translator(Session& s, std::shared_ptr<Translator> translator);
void session_set_frame_sink(Session& s, std::shared_ptr<FrameSink> sink);
void session_set_sound_share(Session& s, std::shared_ptr<SoundShare> share);
void session_set_peer_volume(Session& s, uint32_t peer, float volume);
void session_camera_off(Session& s);

// Records one event in the session's diagnostics log.
void session_log_event(Session& s, std::string_view kind, std::string_view text);
// The session's diagnostics log; it outlives the session while held.
std::shared_ptr<shell::DiagLog> session_diag_log(Session& s);

}  // namespace hv::session
