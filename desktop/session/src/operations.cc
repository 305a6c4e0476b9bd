// The member's session operations: each changes the room state under its lock
// where it has a local effect, then queues one control message, then
// publishes when the room state changed.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/session/src/control_request.h"
#include "desktop/session/src/json_read.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

using nlohmann::json;


// Whole milliseconds, halves away from zero, still written as a JSON float.
double round_ms(double v) { return std::round(v); }

}  // namespace

void session_set_muted(Session& s, bool muted) {
  {
    RoomLock lock(s);
    s.room.ui.muted = muted;
  }
  send_control(s, {{"muted", muted}, {"t", "voice_state"}});
  session_publish_state(s);
}

// Only switching off touches my_rec here; switching on leaves it as it was. The new state goes out
// as a control message and, when there is an end-to-end link, also as a message that link builds.
void session_set_recording(Session& s, bool on) {
  if (!on) {
    RoomLock lock(s);
    s.room.ui.my_rec = false;
  }
  send_control(s, {{"on", on}, {"t", "rec"}});
  if (s.e2e) send_data(s, s.e2e->send_app_message(on));
  session_publish_state(s);
}

// Nothing changes locally for these requests, so they take no room lock and publish nothing.
void session_mute_all(Session& s, bool on) { send_control(s, {{"on", on}, {"t", "mute_all"}}); }
void session_host_ask(Session& s) { send_control(s, {{"t", "host_ask"}}); }
void session_give_host(Session& s, uint32_t peer) { send_control(s, {{"peer", peer}, {"t", "host_give"}}); }
void session_b2b_start(Session& s, uint32_t with) { send_control(s, {{"t", "b2b_start"}, {"with", with}}); }
void session_b2b_stop(Session& s) { send_control(s, {{"t", "b2b_stop"}}); }

void session_b2b_cue(Session& s, bool on) {
  // A single store: the mix reads the flag without the handover's lock.
  s.audio->b2b->cue.store(on, std::memory_order_relaxed);
  session_publish_state(s);
}

// Finds how long to wait for the next musical boundary and how long a fade of the given bars
// lasts. A fresh, playing DAW transport gives the next bar; failing that, a shared sound with a
// detected tempo gives the next beat; failing both, the answer is a fixed 250 ms. The anchor says
// which one was used.
TransportPosition session_transport_position(Session& s, uint32_t bars) {
  // Any bar count other than 1, 2, 4, 8 or 16 falls back to 4.
  const double b = (bars == 1 || bars == 2 || bars == 4 || bars == 8 || bars == 16) ? bars : 4;
  auto fade_for = [&](double beats_per_bar, double tempo) {
    // The tempo clamp keeps the division away from zero, and the cap holds slow, long fades to two
    // minutes: 16 bars of 4 beats at 20 bpm would be 192000 ms and becomes 120000.
    return std::min(b * beats_per_bar * 60000.0 / std::clamp(tempo, 20.0, 999.0), 120000.0);
  };
  {
    MutexLock lock(s.transport_mu);
    if (s.transport && s.transport->transport.playing) {
      const DawTransport& t = s.transport->transport;
      const double elapsed_s = std::chrono::duration<double>(s.clock.now() - s.transport->at).count();
      const double T = t.bpm;
      // A stored transport counts for two seconds after it arrived; beyond that its extrapolated
      // position is not used. A tempo that is NaN fails the comparison too.
      if (elapsed_s >= 0 && elapsed_s < 2.0 && T >= 20) {
        // The position is carried forward from the stored one in quarter notes: ppq 5 at 120 bpm,
        // 0.5 s later, gives 6.
        const double P = t.ppq + elapsed_s / 60.0 * T;
        if (T <= 999 && std::isfinite(P)) {
          const double n4 = (t.num >= 1 && t.num <= 32) ? t.num * 4.0 : 16.0;
          const double d = (t.den >= 1 && t.den <= 32) ? t.den : 4.0;
          // Bar length in quarter notes, so 4/4 gives 4 and 6/8 gives 3. A numerator or
          // denominator outside 1 to 32 counts as 4.
          const double W = n4 / d;
          double p = std::fmod(P, W);
          // fmod keeps the sign of the position, so a position before zero has to be moved up into
          // the bar.
          if (p < 0) p = std::abs(W) + p;
          // Time left to the bar line: position 6 in 4/4 is 2 quarters into the bar, which at 120
          // bpm leaves 1000 ms. A bar line closer than 250 ms is passed over for a later one, so
          // the other side has at least that much notice.
          double in_ms = (W - p) * 60000.0 / T;
          while (in_ms < 250) in_ms += W * 60000.0 / T;
          return {in_ms, fade_for(W, T), "bar"};
        }
      }
    }
  }
  if (auto share = session_sound_share_handle(s)) {
    // The accepted range is 40 to 300 bpm, narrower than for the DAW, and the time since the last
    // beat must be finite and not negative for fmod to give a place within the beat.
    if (auto tempo = share->tempo(); tempo && tempo->bpm >= 40 && tempo->bpm <= 300 &&
                                     std::isfinite(tempo->since_beat_ms) && tempo->since_beat_ms >= 0) {
      const double L = 60000.0 / tempo->bpm;
      // At 120 bpm a beat lasts 500 ms; 400 ms after one, the next is 100 ms away, which is too
      // close, so the result is 600 ms.
      double in_ms = L - std::fmod(tempo->since_beat_ms, L);
      while (in_ms < 250) in_ms += L;
      return {in_ms, fade_for(4, tempo->bpm), "beat"};
    }
  }
  // With no tempo to follow, the fade is worked out at 125 bpm in 4/4: four bars make 7680 ms.
  return {250, fade_for(4, 125), "now"};
}

// Sends the wait and the fade as durations, not as instants, and returns the anchor so the caller
// can tell whether the handover lands on a bar, a beat or neither.
std::string session_b2b_hand(Session& s, uint32_t bars) {
  TransportPosition pos = session_transport_position(s, bars);
  send_control(s, {{"fade_ms", round_ms(pos.fade_ms)}, {"in_ms", round_ms(pos.in_ms)}, {"t", "b2b_hand"}});
  return pos.anchor;
}

// The size is capped at 16384 per side. The old region is dropped first, so a missing, non-finite
// or empty region leaves none set instead of keeping the previous one.
void session_set_view_need(Session& s, uint32_t w, uint32_t h, std::optional<ViewRegion> region) {
  RoomLock lock(s);
  ViewNeed& need = s.room.view_need;
  need.need_w = std::min<uint32_t>(w, 16384);
  need.need_h = std::min<uint32_t>(h, 16384);
  need.region.reset();
  if (region && std::isfinite(region->x) && std::isfinite(region->y) && std::isfinite(region->w) && region->w > 0 &&
      std::isfinite(region->h) && region->h > 0) {
    // Each value is limited on its own to 0..1; the sum of origin and size is not, so a reader of
    // the region may find it reaching past the edge.
    need.region = ViewRegion{std::clamp(region->x, 0.0, 1.0), std::clamp(region->y, 0.0, 1.0),
                             std::min(region->w, 1.0), std::min(region->h, 1.0)};
  }
}

// In push-to-talk mode the held key alone decides and the muted flag is ignored; otherwise the
// muted flag decides. Both need a live session and the right to talk.
bool session_mic_open(Session& s) {
  RoomLock lock(s);
  const UiState& ui = s.room.ui;
  return ui.status == "live" && ui.can_talk && (ui.ptt ? ui.ptt_held : !ui.muted);
}

// Returns 0 both when there is no host and when the host's peer id is not in the member list.
int64_t session_host_uid(Session& s) {
  RoomLock lock(s);
  const UiState& ui = s.room.ui;
  if (ui.host == 0) return 0;
  for (const Peer& p : ui.peers) {
    if (p.peer == ui.host) return p.uid;
  }
  return 0;
}

// Returns a counted reference, so the caller can go on using the share after the lock is released,
// even if it is replaced meanwhile.
std::shared_ptr<SoundShare> session_sound_share_handle(Session& s) {
  MutexLock lock(s.sound_share_mu);
  return s.sound_share;
}

std::shared_ptr<E2eLink> session_e2e_link(Session& s) { return s.e2e; }

void session_raise_hand(Session& s, bool up) { send_control(s, {{"t", "hand"}, {"up", up}}); }

// The raised hand is answered either way, so it leaves the list on a refusal as well as on a
// grant.
void session_grant_speak(Session& s, int64_t uid, bool allow) {
  {
    RoomLock lock(s);
    room_list_drop_id(s.room.ui.hands, uid);
  }
  send_control(s, {{"allow", allow}, {"t", "speak_grant"}, {"uid", uid}});
  session_publish_state(s);
}

void session_voice_permit(Session& s, int64_t uid, bool allow) {
  send_control(s, {{"allow", allow}, {"t", "voice_permit"}, {"uid", uid}});
}

void session_dismiss_hand(Session& s, uint32_t peer) {
  int64_t uid = 0;
  {
    RoomLock lock(s);
    auto& hands = s.room.ui.hands;
    auto it = std::find_if(hands.begin(), hands.end(), [&](const MemberRef& h) { return h.peer == peer; });
    // The message names the member by uid while the list is searched by peer, so the uid must be
    // read before the entry is dropped. A peer without a raised hand leaves it 0 and nothing is
    // sent.
    if (it != hands.end()) uid = it->uid;
    room_list_drop_peer(hands, peer);
  }
  if (uid > 0) send_control(s, {{"t", "hand_lower"}, {"uid", uid}});
  session_publish_state(s);
}

void session_lower_all_hands(Session& s) {
  {
    RoomLock lock(s);
    s.room.ui.hands.clear();
  }
  send_control(s, {{"t", "hand_lower"}});
  session_publish_state(s);
}

void session_dismiss_note(Session& s) {
  {
    RoomLock lock(s);
    s.room.ui.control_note.clear();
  }
  session_publish_state(s);
}

void session_dismiss_host_ask(Session& s, uint32_t peer) {
  {
    RoomLock lock(s);
    room_list_drop_peer(s.room.ui.host_asks, peer);
    // The arrival time goes with the list entry, so that no time is left behind for an ask that is
    // no longer shown.
    s.room.host_ask_times.erase(peer);
  }
  session_publish_state(s);
}

void session_request_host(Session& s) { send_control(s, {{"t", "host_request"}}); }

// Sharing is stopped first, so the screen-off message is queued ahead of the release.
void session_release_host(Session& s) {
  session_stop_share(s);
  send_control(s, {{"t", "host_release"}});
}

void session_set_ptt(Session& s, bool on) {
  {
    RoomLock lock(s);
    s.room.ui.ptt = on;
    // A key state left from earlier use must not open the microphone when the mode changes.
    s.room.ui.ptt_held = false;
  }
  const bool mute = on ? true : session_snapshot(s).muted;
  send_control(s, {{"mute", mute}, {"t", "voice_state"}});
  session_publish_state(s);
}

void session_set_ptt_held(Session& s, bool held) {
  {
    RoomLock lock(s);
    UiState& ui = s.room.ui;
    // Returning on an unchanged state keeps a repeating key from sending and publishing again on
    // each repeat.
    if (!ui.ptt || ui.ptt_held == held) return;
    ui.ptt_held = held;
  }
  send_control(s, {{"mute", !held}, {"t", "voice_state"}});
  session_publish_state(s);
}

void session_set_sound_policy(Session& s, std::string_view who) {
  send_control(s, {{"t", "sound_policy"}, {"who", std::string(who)}});
}

void session_stop_peer_sound(Session& s, uint32_t peer) { send_control(s, {{"peer", peer}, {"t", "sound_stop"}}); }

void session_send_point(Session& s, uint16_t x, uint16_t y, std::string_view tag) {
  send_control(s, {{"t", "point"}, {"tag", text_filtered(tag, 16, is_tag_char)}, {"x", x}, {"y", y}});
}

void session_send_transport(Session& s, const DawTransport& t) {
  const Clock::TimePoint now = s.clock.now();
  {
    MutexLock lock(s.transport_mu);
    // The local time is stored with the transport because session_transport_position extrapolates
    // from it and judges its age by it.
    s.transport = StoredTransport{t, now};
  }
  s.audio->program_set_daw_playing(t.playing);
  // A tempo or position that is not a number is written as null.
  send_control(s, {{"bpm", t.bpm},
                   {"den", t.den},
                   {"loop", t.loop},
                   {"num", t.num},
                   {"playing", t.playing},
                   {"ppq", t.ppq},
                   {"t", "transport"}});
}

void session_stop_share(Session& s) {
  bool was_sharing = false;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    // The exchange reads and clears the flag in one step under the lock, so a second call finds it
    // false and sends no further screen-off message. The cleanup below runs in either case.
    was_sharing = std::exchange(room.ui.sharing, false);
    input_guard_disarm(room.input_guard, *room.injector);
    room.screen_message.reset();
    room.screen_pause_text.clear();
  }
  s.encoder_slot.drop_pending();
  if (was_sharing) send_control(s, {{"on", false}, {"t", "screen"}});
  session_publish_state(s);
}

void session_request_control(Session& s) {
  // Without tickets the default join flags apply, and the room's own lock_control can still block
  // the request.
  const relay::JoinFlags flags = s.tickets ? s.tickets->join_flags() : relay::JoinFlags{};
  bool blocked = false;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    blocked = room.lock_control || flags.control_refused;
    // A blocked request only sets the note: no request timing starts and no message goes out.
    if (blocked) {
      room.ui.control_note = "Remote control opens once you both add each other as contacts.";
    } else {
      control_request_begin(room.control_timing, room.ui, s.clock.now());
    }
  }
  if (!blocked) send_control(s, {{"t", "control_request"}});
  session_publish_state(s);
}

void session_cancel_control_request(Session& s) {
  {
    RoomLock lock(s);
    control_request_reset(s.room.control_timing, s.room.ui);
  }
  send_control(s, {{"reason", "cancelled"}, {"t", "control_cancel"}});
  session_publish_state(s);
}

namespace {
// The caller holds the room-state lock. The arrival time and the listed requests go together,
// including several from the same peer.
void drop_request(RoomState& room, uint32_t peer) {
  room.control_timing.arrivals.erase(peer);
  std::erase_if(room.ui.control_requests, [&](const ControlRequest& r) { return r.peer == peer; });
}
}  // namespace

// Grants by peer alone, without checking that a request is still waiting. The input guard is set
// before the message is queued, so it is ready by the time the peer learns of the grant.
void session_allow_control(Session& s, uint32_t peer, bool mouse_only) {
  {
    RoomLock lock(s);
    input_guard_grant(s.room.input_guard, peer, mouse_only, *s.room.injector);
    drop_request(s.room, peer);
  }
  send_control(s, {{"peer", peer}, {"t", "control_grant"}});
  session_publish_state(s);
}

// Grants only if exactly this request is still listed. If a peer asked with seq 7, withdrew and
// asked again with seq 8, an answer to the first returns false and neither grants nor sends
// anything.
bool session_allow_control_request(Session& s, const ControlRequest& request, bool mouse_only) {
  {
    // The check and the grant share one lock, so the request cannot be withdrawn between them.
    RoomLock lock(s);
    const auto& listed = s.room.ui.control_requests;
    const bool waiting = std::any_of(listed.begin(), listed.end(), [&](const ControlRequest& r) {
      return r.peer == request.peer && r.seq == request.seq;
    });
    if (!waiting) return false;
    input_guard_grant(s.room.input_guard, request.peer, mouse_only, *s.room.injector);
    drop_request(s.room, request.peer);
  }
  send_control(s, {{"peer", request.peer}, {"t", "control_grant"}});
  session_publish_state(s);
  return true;
}

void session_deny_control(Session& s, uint32_t peer) {
  {
    RoomLock lock(s);
    drop_request(s.room, peer);
  }
  send_control(s, {{"peer", peer}, {"t", "control_deny"}});
  session_publish_state(s);
}

// A new translator is given the member's identity and the peer list before it is installed. When
// it is null, the peers' voices return to full gain. Without a member id yet, nothing is sent to
// it here.
void session_set_translator(Session& s, std::shared_ptr<Translator> translator) {
  uint32_t me = 0, conn = 0;
  TranslatorMembers members;
  {
    RoomLock lock(s);
    me = s.room.ui.me;
    for (const Peer& p : s.room.ui.peers) members.peers.push_back(p.peer);
    if (auto it = s.room.peer_conns.find(me); it != s.room.peer_conns.end()) conn = it->second;
  }
  if (translator && me != 0) {
    (void)translator->send(TranslatorIdentity{me, conn});
    (void)translator->send(members);
  }
  if (!translator) {
    // Translation stops: no dubbed speech is left, and nobody stays ducked.
    dub_clear(*s.voice.dub);
    MutexLock lock(s.audio->voice_rx->mu);
    for (uint32_t peer : members.peers) {
      auto it = s.audio->voice_rx->table.receivers.find(peer);
      if (it != s.audio->voice_rx->table.receivers.end()) it->second->target_gain = 1.0f;
    }
  }
  // Declared outside the lock's block, so if this is the last reference, the old translator is
  // destroyed after translator_mu is released.
  std::shared_ptr<Translator> previous;
  {
    MutexLock lock(s.translator_mu);
    previous = std::exchange(s.translator, std::move(translator));
  }
}

void session_set_frame_sink(Session& s, std::shared_ptr<FrameSink> sink) {
  std::shared_ptr<FrameSink> previous;
  {
    RoomLock lock(s);
    previous = std::exchange(s.room.frame_sink, std::move(sink));
  }
  // The replaced sink is released here, outside the room-state lock.
}

void session_set_sound_share(Session& s, std::shared_ptr<SoundShare> share) {
  MutexLock lock(s.sound_share_mu);
  s.sound_share = std::move(share);
}

// A volume that is not finite becomes 1, others are held to 0..2. The table keeps the gain even
// when the peer has no receiver at the moment.
void session_set_peer_volume(Session& s, uint32_t peer, float volume) {
  const float gain = std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f;
  {
    MutexLock lock(s.audio->voice_rx->mu);
    audio::VoiceReceiveTable& table = s.audio->voice_rx->table;
    table.volumes[peer] = gain;
    if (auto it = table.receivers.find(peer); it != table.receivers.end()) it->second->volume = gain;
  }
  {
    // The two locks are taken one after the other. Picture delivery takes the voice lock while
    // holding the room-state lock, so nesting them the other way round here could deadlock.
    RoomLock lock(s);
    s.room.peer_volumes[peer] = gain;
  }
  session_publish_state(s);
}

// Clears the local flag only; no control message is sent.
void session_camera_off(Session& s) {
  {
    RoomLock lock(s);
    s.room.ui.my_camera = false;
  }
  session_publish_state(s);
}

}  // namespace hv::session
