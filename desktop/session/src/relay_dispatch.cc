// The relay's control messages and what each does to the room state.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/session/src/control_request.h"
#include "desktop/session/src/json_read.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;


// Work that must happen after the room-state lock is released.
struct AfterLock {
  // Set by "sound_stopped" alone. It carries the share moved out of the session until
  // relay_message_dispatch can stop it.
  std::shared_ptr<SoundShare> stop_share;
  // Peer and uid pairs for the end-to-end link. Unset means there is nothing to tell, while an
  // empty list is passed on as a room with nobody in it.
  std::optional<std::vector<std::pair<uint32_t, int64_t>>> present;
};

void control_reset(RoomState& room) { control_request_reset(room.control_timing, room.ui); }

void apply_lock(RoomState& room, const nlohmann::json& m) {
  const LockList locks = lock_list_parse(json_member(m, "lock"));
  // Both flags are overwritten with the parsed values, so a later "lock" message can open a lock
  // that apply_error had set.
  room.lock_screen = locks.screen;
  room.lock_control = locks.control;
  if (room.lock_screen && room.ui.sharing) {
    room.ui.sharing = false;
    input_guard_disarm(room.input_guard, *room.injector);
    if (room.pictures.screen_picture_active) room_clear_pictures(room);
  }
  if (room.lock_control) control_reset(room);
}

// A peer of 0 means nobody holds control. The old holder and name are copied before they are
// overwritten, because the closing note needs them.
void apply_control(RoomState& room, const nlohmann::json& m) {
  UiState& ui = room.ui;
  const uint32_t previous = ui.control_holder;
  const std::string previous_name = ui.control_holder_name;
  const uint32_t peer = json_peer(m, "peer");
  ui.control_holder = peer;
  ui.control_holder_name = json_text(m, "name", 64);
  ui.i_have_control = peer != 0 && peer == ui.me;
  // A new holder settles any pending request. When control merely ends (peer 0) and our own id is
  // known, the request state is left alone.
  if (peer != 0 || ui.me == 0) control_reset(room);
  ui.control_note.clear();
  // Only a change from some holder to nobody gets a note. A direct handover from peer 3 to peer 5
  // just clears the old one.
  if (previous != 0 && peer == 0) {
    ui.control_note = control_end_note(json_text(m, "reason", SIZE_MAX), previous_name, previous == ui.me,
                                       ui.i_am_host, ui.host_name);
  }
  input_guard_set_holder(room.input_guard, peer, *room.injector);
}

// Stores a viewer's value in a map held to kMaxViewers entries. A known peer is updated even when
// the map is full; a new peer is then dropped silently, so unknown ids cannot grow the map.
template <class Map, class Value>
void put_capped(Map& map, uint32_t peer, Value v) {
  auto it = map.find(peer);
  if (it != map.end()) {
    it->second = std::move(v);
  } else if (map.size() < kMaxViewers) {
    map.emplace(peer, std::move(v));
  }
}

// Files one viewer's receive report into the maps that report_room_take reads later. Without a
// peer there is no key to file it under, so the message is ignored.
void apply_rx_stats(RoomState& room, const nlohmann::json& m, Clock::TimePoint now) {
  auto peer_value = json_count(m, "peer");
  if (!peer_value) return;
  const uint32_t peer = static_cast<uint32_t>(*peer_value);
  RxStats st;
  // Missing figures count as 0 and these are forced into range, so a lateMs of 75000 is stored as
  // 60000.
  st.late_ms = std::clamp(json_number_f64(m, "lateMs").value_or(0), 0.0, 60000.0);
  st.lost = std::min<uint64_t>(json_count(m, "lost").value_or(0), 10000);
  st.kbps = json_number_f64(m, "kbps").value_or(0);
  st.need_w = std::clamp(json_number_f64(m, "needW").value_or(0), 0.0, 16384.0);
  st.rf = json_number_f64(m, "rf") == 1.0;
  auto vx = json_number_f64(m, "vx"), vy = json_number_f64(m, "vy");
  auto vw = json_number_f64(m, "vw"), vh = json_number_f64(m, "vh");
  // The view arrives in ten-thousandths of the picture: vx 2500 becomes 0.25. All four numbers and
  // a positive size are required, otherwise the view stays empty, which report_view_crop_region
  // takes as no particular region.
  if (vx && vy && vw && vh && *vw > 0 && *vh > 0) {
    st.view = ViewRegion{*vx / 10000, *vy / 10000, *vw / 10000, *vh / 10000};
  }
  // The view is stored even when empty, so it replaces an older region of the same viewer and
  // renews its time.
  put_capped(room.viewer_views, peer, std::make_pair(now, st.view));
  // These two maps hold the time of the latest wish. A report without the flag does not remove an
  // earlier entry.
  if (st.rf) put_capped(room.refine_wanted, peer, now);
  if (json_number_f64(m, "fec") == 1.0) put_capped(room.fec_wanted, peer, now);
  // This must stay last, since it moves from `st`, whose view and rf are read above.
  put_capped(room.viewer_stats, peer, std::move(st));
}

// Asks are kept only by a member who can decide them, and not for nobody, ourselves or the current
// host. The list and host_ask_times are keyed by the same peers and have to change together.
void apply_host_ask(RoomState& room, const nlohmann::json& m, Clock::TimePoint now) {
  UiState& ui = room.ui;
  const uint32_t peer = json_peer(m, "peer");
  if ((ui.my_role != "owner" && ui.my_role != "cohost") || peer == 0 || peer == ui.me || peer == ui.host) return;
  // Dropping the peer's earlier ask first keeps one entry per peer. It also means a repeated ask
  // to a full list frees its own place instead of pushing out somebody else's.
  room_list_drop_peer(ui.host_asks, peer);
  // When full, the oldest ask gives way. Its time is erased first, while front() still names that
  // peer.
  if (ui.host_asks.size() >= kMaxHostAsks) {
    room.host_ask_times.erase(ui.host_asks.front().peer);
    ui.host_asks.erase(ui.host_asks.begin());
  }
  ui.host_asks.push_back({json_uid(m, "uid"), peer, json_text(m, "name", 64)});
  room.host_ask_times[peer] = now;
}

void apply_error(Session& s, RoomState& room, const nlohmann::json& m) {
  UiState& ui = room.ui;
  const std::string code = json_text(m, "code", SIZE_MAX);
  session_log_event(s, "error", code + " " + json_text(m, "msg", SIZE_MAX));
  if (code == "slow_down") {
    ui.control_note = "You asked a moment ago. The owner sees your request.";
  } else if (code == "host_locked") {
    ui.host_lock = true;
    ui.control_note = "The owner decides who hosts here. Ask to host instead.";
  } else {
    ui.control_note = json_text(m, "msg", 120);
  }
  // A lock named in the error is applied after the code, so its note replaces the one chosen
  // above.
  const std::string lock = json_text(m, "lock", SIZE_MAX);
  if (lock == "control") {
    room.lock_control = true;
    ui.control_note = "Remote control opens once you both add each other as contacts.";
  } else if (lock == "screen") {
    room.lock_screen = true;
    ui.sharing = false;
    input_guard_disarm(room.input_guard, *room.injector);
    ui.control_note = "Screen sharing opens once you both add each other as contacts.";
  }
  // Runs for every error, whatever its code, so no control request stays pending after a refusal.
  control_reset(room);
}

void apply_rec(RoomState& room, const nlohmann::json& m) {
  UiState& ui = room.ui;
  const uint32_t peer = json_peer(m, "peer");
  if (peer == 0) return;
  const bool on = json_flag(m, "on");  // absent or not a flag counts as off
  room_list_drop_peer(ui.recording, peer);
  // The peer was removed just above, so a repeated "on" does not list it twice. With the list full
  // a recorder goes unlisted, but our own my_rec below still follows the message.
  if (on && ui.recording.size() < kMaxRecorders) ui.recording.push_back({json_uid(m, "uid"), peer, json_text(m, "name", 64)});
  if (peer == ui.me) {
    ui.my_rec = on;
    ui.rec_note.clear();
  }
}

// Keeps at most one mark per member. Coordinates are checked before the list is touched, so an
// incomplete message leaves the old marks in place.
void apply_point(RoomState& room, const nlohmann::json& m, uint64_t now_ms) {
  auto x = json_count(m, "x"), y = json_count(m, "y");
  if (!x || !y) return;
  UiState& ui = room.ui;
  const uint32_t peer = json_peer(m, "peer");
  std::erase_if(ui.points, [&](const PointMark& p) {
    // A mark stamped later than now gets age 0, because the unsigned subtraction would wrap to a
    // huge age. At now 8000, a mark from 5000 has age 3000 and goes; one from 5001 stays.
    const uint64_t age = p.at_ms > now_ms ? 0 : now_ms - p.at_ms;
    return p.peer == peer || age >= 3000;
  });
  ui.points.push_back(PointMark{json_text(m, "name", 64), json_text_filtered(m, "tag", 16, is_tag_char),
                                json_uid(m, "uid"), peer, static_cast<uint16_t>(std::min<uint64_t>(*x, 65535)),
                                static_cast<uint16_t>(std::min<uint64_t>(*y, 65535)), now_ms});
  // resize cuts from the end, so when the list is full of other members' fresh marks the new one
  // is dropped.
  if (ui.points.size() > kMaxPoints) ui.points.resize(kMaxPoints);
}

void apply_transport(RoomState& room, const nlohmann::json& m, uint64_t now_ms) {
  auto bpm = json_number_f64(m, "bpm"), ppq = json_number_f64(m, "ppq");
  // The range test is written negated so that a NaN tempo, for which both comparisons are false,
  // is rejected too.
  if (!bpm || !ppq || !(*bpm >= 1 && *bpm <= 999) || !std::isfinite(*ppq)) return;
  // Reads one half of the time signature: absent gives 4, 0 becomes 1 and 64 becomes 32, so
  // neither half can be zero.
  auto signature = [&](std::string_view key) -> uint32_t {
    auto v = json_count(m, key);
    if (!v) return 4;
    return static_cast<uint32_t>(std::clamp<uint64_t>(*v, 1, 32));
  };
  room.ui.transport = HostTransport{*bpm, *ppq, now_ms, signature("num"), signature("den"),
                                    json_flag(m, "playing"), json_flag(m, "loop")};
}

void apply_screen(RoomState& room, const nlohmann::json& m) {
  UiState& ui = room.ui;
  ui.screen_on = json_flag(m, "on");
  ui.screen_w = json_peer(m, "w");
  ui.screen_h = json_peer(m, "h");
  ui.screen_label = json_text(m, "label", 80);
  ui.screen_os = json_text(m, "os", 16);
  ui.screen_daw = json_text(m, "daw", 48);
  const std::string paused = json_text(m, "paused", SIZE_MAX);
  // Only the two known words pass, and only while the screen is on; any other text counts as not
  // paused.
  ui.screen_paused = ui.screen_on && (paused == "stopped" || paused == "dark") ? paused : "";
  // Partly received pictures of the ended screen are discarded. With generation 0,
  // session_send_input stops adding a generation to its input batches.
  if (!ui.screen_on) {
    records::video_rx_reset(room.media_reassembly);
    room.shown_generation = 0;
  }
}

// Installs the new host, then clears what belonged to the old one: its screen, pending control
// requests and our own ask to host. Asks by other members stay; only the new host's is removed.
void apply_host(RoomState& room, const nlohmann::json& m) {
  UiState& ui = room.ui;
  const uint32_t peer = json_peer(m, "peer");
  // The name is passed at full length because room_set_host cuts it to 64.
  room_set_host(room, peer, json_text(m, "name", SIZE_MAX));
  room_list_drop_peer(ui.host_asks, peer);
  room.host_ask_times.erase(peer);
  ui.host_asked = false;
  room.host_asked_at.reset();
  ui.screen_on = false;
  ui.control_requests.clear();
  room.control_timing = ControlTiming{};
  ui.control_requested = false;
  ui.control_request_left = 0;
}

// Runs with the room-state lock held by relay_message_dispatch, so work that takes other locks or
// sends belongs in `after`. An unknown type matches no branch and changes nothing.
void apply(Session& s, RoomState& room, std::string_view t, const nlohmann::json& m, AfterLock& after) {
  UiState& ui = room.ui;
  const Clock::TimePoint now = s.clock.now();
  if (t == "peers") {
    const auto* peers = json_member(m, "peers");
    if (!peers) return;
    peer_list_apply(s, room, *peers);
    // The pairs are built from ui.peers, after peer_list_apply has processed the message, not from
    // the raw JSON. If "peers" is not an array the link is not told anything.
    if (s.e2e && peers->is_array()) {
      std::vector<std::pair<uint32_t, int64_t>> present;
      for (const Peer& p : ui.peers) present.emplace_back(p.peer, p.uid);
      after.present = std::move(present);
    }
    // The list may carry a newer name for the host. If the host is not in it, the known name
    // stays.
    for (const Peer& p : ui.peers) {
      if (p.peer == ui.host) {
        ui.host_name = p.name;
        break;
      }
    }
  } else if (t == "host") {
    apply_host(room, m);
  } else if (t == "sound") {
    const uint32_t peer = json_peer(m, "peer");
    if (peer != 0 && peer != ui.me) {
      s.audio->sound_announce(peer, json_flag(m, "on"), json_text(m, "name", 64), json_text(m, "label", SIZE_MAX));
    }
  } else if (t == "b2b") {
    s.audio->b2b_apply(m, now);
    ui.b2b = s.audio->b2b_status(now);
  } else if (t == "mute_all") {
    const bool on = json_flag(m, "on");
    const std::string by = json_text(m, "by", 64);
    ui.mute_all = on;
    // Raised hands only matter while everyone is muted, so lifting the mute empties the list.
    if (!on) ui.hands.clear();
    ui.speak_note = by + (on ? " muted everyone. Raise your hand to speak." : " let everyone talk again.");
  } else if (t == "hand") {
    const uint32_t peer = json_peer(m, "peer");
    // A second "hand" from the same peer is ignored, so the member keeps the place of the first
    // one.
    const bool listed = std::any_of(ui.hands.begin(), ui.hands.end(), [&](const MemberRef& h) { return h.peer == peer; });
    if (peer != 0 && !listed && ui.hands.size() < kMaxHands) ui.hands.push_back({json_uid(m, "uid"), peer, json_text(m, "name", 64)});
  } else if (t == "speak") {
    const std::string by = json_text(m, "by", 64);
    ui.speak_note = by + (json_flag(m, "allow") ? " gave you the word - unmute to talk." : " took the word back.");
  } else if (t == "rec") {
    apply_rec(room, m);
  } else if (t == "rec_denied") {
    ui.my_rec = false;
    ui.rec_note = json_text(m, "reason", 160, "Recording is not allowed.");
  } else if (t == "point") {
    apply_point(room, m, engine_clock_ms(s));
  } else if (t == "cursor") {
    const auto* on = json_member(m, "on");
    // Only an explicit false hides the cursor. A message without "on" is taken as a position, and
    // one lacking x or y leaves the cursor as it was.
    if (on && on->is_boolean() && !on->get<bool>()) {
      ui.host_cursor.reset();
    } else if (auto x = json_count(m, "x"), y = json_count(m, "y"); x && y) {
      ui.host_cursor = std::make_pair(static_cast<uint16_t>(std::min<uint64_t>(*x, 65535)),
                                      static_cast<uint16_t>(std::min<uint64_t>(*y, 65535)));
    }
  } else if (t == "transport") {
    apply_transport(room, m, engine_clock_ms(s));
  } else if (t == "lock") {
    apply_lock(room, m);
  } else if (t == "watchers") {
    ui.watchers = static_cast<uint32_t>(std::min<uint64_t>(json_count(m, "n").value_or(0), kMaxWatchers));
  } else if (t == "sound_policy") {
    ui.sound_policy = json_text(m, "who", 16, "musicians");
  } else if (t == "sound_stopped") {
    {
      // Taken inside the room-state lock, so code needing both must use that order. The move
      // empties s.sound_share, so report_my_sound finds no share even before stop() runs.
      MutexLock lock(s.sound_share_mu);
      after.stop_share = std::move(s.sound_share);
    }
    ui.sound_note = json_text(m, "by", 64, "The host") + " stopped your shared sound.";
  } else if (t == "screen") {
    apply_screen(room, m);
  } else if (t == "control") {
    apply_control(room, m);
  } else if (t == "control_request" || t == "control_denied" || t == "control_request_sent" ||
             t == "control_request_ended" || t == "control_request_cancel") {
    control_request_message_apply(room.control_timing, ui, t, m, now);
  } else if (t == "kf_request") {
    room.keyframe_wanted = true;
  } else if (t == "rx_stats") {
    apply_rx_stats(room, m, now);
  } else if (t == "host_policy") {
    ui.host_lock = json_flag(m, "lock");
    // Once hosting is open nobody needs to ask, so the asks, their times and our own pending ask
    // all go.
    if (!ui.host_lock) {
      ui.host_asks.clear();
      room.host_ask_times.clear();
      ui.host_asked = false;
    }
  } else if (t == "host_ask") {
    apply_host_ask(room, m, now);
  } else if (t == "host_ask_sent") {
    ui.host_asked = true;
    room.host_asked_at = now;
    ui.control_note = json_peer(m, "to") != 0
                          ? "Asked to host. The owner or a co-host decides."
                          : "Nobody who decides is here right now. Ask again when the owner or a co-host is in.";
  } else if (t == "error") {
    apply_error(s, room, m);
  }
}

}  // namespace

// Entry point for one control message: applies it under the room-state lock, runs the deferred
// work, then publishes. "move" is only logged and returns before the lock and the publication; an
// unknown type still publishes.
void relay_message_dispatch(Session& s, const nlohmann::json& message) {
  const std::string t = json_text(message, "t", SIZE_MAX);
  if (t == "move") {
    session_log_event(s, "relay_move",
                      fmt::format("epoch {} to {}", json_count(message, "epoch").value_or(0),
                                  json_text(message, "relay", SIZE_MAX)));
    return;
  }
  // Declared outside the locked block so that its contents outlive the lock.
  AfterLock after;
  {
    RoomLock lock(s);
    apply(s, s.room, t, message, after);
  }
  // Stopping a share and telling the end-to-end link may take their own
  // locks and send; neither happens under the room-state lock.
  if (after.stop_share) after.stop_share->stop();
  if (after.present && s.e2e) s.e2e->set_present(*after.present);
  session_publish_state(s);
}

}  // namespace hv::session
