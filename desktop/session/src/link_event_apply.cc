// What each relay link event does to the session.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "desktop/diag/diag_text.h"
#include "desktop/session/src/control_request.h"
#include "desktop/session/src/json_read.h"
#include "desktop/session/src/screen_share.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

// The fixed codes map to fixed sentences; kText leaves the switch and returns the text carried by
// the reason itself.
std::string stop_reason_text(const relay::EndReason& reason) {
  using Code = relay::EndReason::Code;
  switch (reason.code) {
    case Code::kLeft: return "You left the session";
    case Code::kRemoved: return "You were removed from this session";
    case Code::kSessionEnded: return "The session has ended";
    case Code::kSignedOut: return "You were signed out - sign in with Halvern again";
    case Code::kText: break;
  }
  return reason.text;
}

void apply_welcome(Session& s, const nlohmann::json& w) {
  bool was_welcomed = false;
  const std::string role_word = json_text_filtered(w, "role", 16, is_ascii_letter);
  // A missing role is logged as the default that ui.my_role takes below, while a role that is not
  // a string is logged as empty.
  const std::string log_role = json_member(w, "role") ? role_word : "musician";
  const uint32_t me = json_peer(w, "peer");
  const uint32_t conn = json_peer(w, "conn");
  {
    MutexLock lock(s.report_mu);
    // Reads the old flag and sets it in one step under the lock, so the first welcome is logged as
    // a join and later ones as reconnects.
    was_welcomed = std::exchange(s.report.welcomed, true);
  }
  session_log_event(s, was_welcomed ? "reconnected" : "join", fmt::format("peer {} role {} conn {}", me, log_role, conn));

  std::vector<std::pair<uint32_t, int64_t>> members;
  bool ask_control_again = false;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    UiState& ui = room.ui;
    const Clock::TimePoint now = s.clock.now();
    room_clear_pictures(room);
    records::video_rx_reset(room.media_reassembly);

    ui.status = "live";
    ui.me = me;
    session_translator_send(s, TranslatorIdentity{me, conn});
    s.audio->b2b_set_me(me);
    if (const auto* b2b = json_member(w, "b2b")) s.audio->b2b_apply(*b2b, now);

    // Any role other than "listener" may host, including words this code does not know.
    ui.my_role = json_text(w, "role", SIZE_MAX, "musician");
    ui.can_host = ui.my_role != "listener";
    ui.host_lock = json_flag(w, "hostLock");
    const auto* talk = json_member(w, "talk");
    // Without a boolean "talk" field, the right to talk follows the right to host, so can_host
    // must be set first.
    ui.can_talk = talk && talk->is_boolean() ? talk->get<bool>() : ui.can_host;
    ui.min_app = json_text_filtered(w, "minApp", 16, is_version_char);

    const LockList locks = lock_list_parse(json_member(w, "lock"));
    room.lock_screen = locks.screen;
    room.lock_control = locks.control;
    // A screen lock ends the user's own share here, which also keeps the announcement near the end
    // of this function from being sent for it.
    if (room.lock_screen && ui.sharing) {
      ui.sharing = false;
      if (room.pictures.screen_picture_active) room_clear_pictures(room);
    }

    // The pending request, its timing and the old host are saved before the resets below wipe
    // them; control_request_resume needs all three to decide whether to ask again. On a first
    // welcome nothing counts as pending.
    const bool request_pending = was_welcomed && ui.control_requested;
    const ControlTiming request_before = room.control_timing;
    const uint32_t host_before = ui.host;
    ui.control_requested = false;
    ui.control_requests.clear();
    room.control_timing = ControlTiming{};
    ui.control_request_left = 0;

    const uint32_t host = json_peer(w, "host");
    // The peer list goes in before the host is set, because the host's name is looked up in it. A
    // host that is not listed gets an empty name.
    if (const auto* peers = json_member(w, "peers")) peer_list_apply(s, room, *peers);
    std::string host_name;
    for (const Peer& p : ui.peers) {
      if (p.peer == host) {
        host_name = p.name;
        break;
      }
    }
    room_set_host(room, host, host_name);

    const nlohmann::json* screen = json_member(w, "screen");
    const nlohmann::json empty = nlohmann::json::object();
    // A missing "screen" reads as an empty object, so the fields below become off, 0 by 0 and an
    // empty label.
    const nlohmann::json& sc = screen ? *screen : empty;
    ui.screen_on = json_flag(sc, "on");
    ui.screen_w = json_peer(sc, "w");
    ui.screen_h = json_peer(sc, "h");
    ui.screen_label = json_text(sc, "label", 80);

    ui.control_holder = json_peer(w, "control");
    // Zero means nobody holds control; without that test, a holder of 0 would match an own peer
    // number of 0.
    ui.i_have_control = ui.control_holder != 0 && ui.control_holder == ui.me;

    // The own request outlives a reconnect (the new connection's relay
    // never heard it), or ends with its own note.
    ask_control_again = request_pending &&
                        control_request_resume(room.control_timing, ui, request_before, host_before, room.lock_control);

    ui.mute_all = json_flag(w, "muteAll");
    ui.sound_policy = json_text(w, "soundPolicy", 16, "musicians");
    // The cap is applied in 64 bits before narrowing; cast first, a count of 4294967297 would wrap
    // to 1.
    ui.watchers = static_cast<uint32_t>(std::min<uint64_t>(json_count(w, "watchers").value_or(0), kMaxWatchers));

    // Cleared first, so a sound that the welcome no longer lists does not linger from the previous
    // connection.
    s.audio->sound_receivers_clear();
    if (const auto* sounds = json_member(w, "sounds"); sounds && sounds->is_array()) {
      for (const auto& e : *sounds) {
        const uint32_t peer = json_peer(e, "peer");
        // An entry that is not an object also yields peer 0, and the user's own sound is not
        // announced back to them.
        if (!e.is_object() || peer == 0 || peer == ui.me) continue;
        s.audio->sound_announce(peer, true, json_text(e, "name", 64), json_text(e, "label", SIZE_MAX));
      }
    }
    {
      // This lock is taken while the room lock is held, so code that needs both must take them in
      // the same order.
      MutexLock share_lock(s.sound_share_mu);
      if (s.sound_share) s.sound_share->announce();
    }
    if (ui.i_am_host && ui.sharing) room.keyframe_wanted = true;
    // Peer and uid pairs are copied out here so that the end-to-end join below can run after the
    // room lock is released.
    for (const Peer& p : ui.peers) members.emplace_back(p.peer, p.uid);
  }

  if (s.e2e) send_data(s, s.e2e->join(w, members));

  // From here on the sends work from a copy of the state, so the room lock is not held while
  // messages go out.
  const UiState snap = session_snapshot(s);
  if (snap.i_am_host && snap.sharing) {
    std::optional<nlohmann::json> stored;
    {
      RoomLock lock(s);
      // The stored announcement is preferred; when there is none, one is built from the snapshot's
      // screen fields.
      stored = screen_announce_with_pause(s.room);
    }
    if (stored) {
      send_control(s, *stored);
    } else {
      send_control(s, {{"daw", snap.screen_daw},
                       {"h", snap.screen_h},
                       {"label", snap.screen_label},
                       {"on", true},
                       {"os", "windows"},
                       {"t", "screen"},
                       {"w", snap.screen_w}});
    }
  }
  // With push-to-talk on, the voice counts as muted unless the key is held, whatever the mute
  // switch says: ptt true and ptt_held false sends muted true.
  send_control(s, {{"muted", snap.ptt ? !snap.ptt_held : snap.muted}, {"t", "voice_state"}});
  if (ask_control_again) send_control(s, {{"t", "control_request"}});
  session_publish_state(s);
}

}  // namespace

// Routes each link event by its type. The event is taken by value so that media bytes can be moved
// onward instead of copied. A welcome or message without a value is ignored.
void link_event_apply(Session& s, relay::LinkEvent event) {
  if (auto* welcome = std::get_if<relay::WelcomeEvent>(&event)) {
    if (welcome->value) apply_welcome(s, *welcome->value);
  } else if (auto* message = std::get_if<relay::MessageEvent>(&event)) {
    if (message->value) relay_message_dispatch(s, *message->value);
  } else if (auto* media = std::get_if<relay::MediaEvent>(&event)) {
    if (s.e2e) {
      // One inbound message can yield replies for the other side and several frames, or none of
      // either. Replies are sent before the frames are handed on; without end-to-end state the
      // bytes go straight to media_receive.
      E2eInbound in = s.e2e->control_in(std::move(media->bytes));
      send_data(s, in.replies);
      for (Bytes& frame : in.frames) media_receive(s, std::move(frame));
    } else {
      media_receive(s, std::move(media->bytes));
    }
  } else if (auto* reconnecting = std::get_if<relay::ReconnectingEvent>(&event)) {
    // The reason may name the relay's address; only its scrubbed form is kept.
    const std::string reason = shell::diag_scrub_text(reconnecting->reason, 80);
    session_log_event(s, "reconnect", reason);
    {
      RoomLock lock(s);
      UiState& ui = s.room.ui;
      ui.status = "reconnecting";
      ui.stop_reason = reason;
      room_clear_pictures(s.room);
      // Control is dropped at once on a lost link; the next welcome says who holds it.
      ui.i_have_control = false;
      ui.control_holder = 0;
    }
    session_publish_state(s);
  } else if (auto* ended = std::get_if<relay::EndedEvent>(&event)) {
    const std::string text = stop_reason_text(ended->reason);
    {
      RoomLock lock(s);
      room_clear_pictures(s.room);
      s.room.ui.status = "stopped";
      s.room.ui.stop_reason = text;
    }
    session_log_event(s, "leave", text);
    // The stopped status was stored under the lock before these wake-ups, so a thread woken by
    // them and checking it finds the session over.
    s.encoder_slot.wake();
    s.mix_cv.notify_all();
    session_publish_state(s);
  }
}

}  // namespace hv::session
