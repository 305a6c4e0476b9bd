// UiState: the snapshot of one joined session that the interface draws from,
// with its member records, and its JSON form (the payload of the "state"
// event). Plain values: copies are independent of the session that made them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/session/rate/link_quality_view.h"

namespace hv::session {

// One member of the room.
struct Peer {
  uint32_t peer = 0;
  int64_t uid = 0;
  std::string name;
  std::string role;
  bool host = false;
  bool muted = true;
  bool talk = false;
  bool control = false;
  bool hand = false;
  uint32_t hand_pos = 0;
  std::string ver;
  bool rec = false;
  float level = 0;   // refreshed at every publication
  float volume = 1;  // refreshed at every publication
  bool me = false;   // refreshed at every publication
  bool operator==(const Peer&) const = default;
};

// One member named in a room list (hands, recorders, host requests).
struct MemberRef {
  int64_t uid = 0;
  uint32_t peer = 0;
  std::string name;
  bool operator==(const MemberRef&) const = default;
};

struct ControlRequest {
  uint32_t peer = 0;
  std::string name;
  uint64_t seq = 0;  // numbers the requests of one session as they arrive (not shown)
  bool operator==(const ControlRequest&) const = default;
};

struct E2eMember {
  int64_t uid = 0;
  uint32_t devices = 0;
  std::string app;
  bool operator==(const E2eMember&) const = default;
};

// The end-to-end part, filled by the session's end-to-end link.
struct E2eView {
  std::string state = "off";
  std::string code;
  std::string prev_code;
  uint64_t epoch = 0;
  std::vector<E2eMember> members;
  std::vector<uint64_t> waiting;
  std::vector<uint64_t> forged;
  std::vector<uint64_t> unverified;
  std::vector<uint64_t> recording;
  std::string refusal;
  // Why the session was refused, for what the interface offers: "no_service_keys",
  // "bad_ticket", "relay_unsupported"; empty unless refused.
  std::string refusal_kind;
  std::string warning;
  bool audio_only = false;
  std::string plugin_note;
  uint64_t daw_ok = 0;
  uint64_t daw_dropped = 0;
  bool operator==(const E2eView&) const = default;
};

struct DawPlayout {
  bool playing = false;
  std::string codec;
  double buffer_ms = 0;
  int32_t target_ms = 0;
  double playout_ms = 0;
  double kbps = 0;
  double loss = 0;
  uint64_t concealed = 0;
  uint64_t rebuffers = 0;
  uint64_t catchups = 0;
  uint64_t late = 0;
  double ring_ms = 0;
  double device_ms = 0;
  double gap_peak_ms = 0;
  bool operator==(const DawPlayout&) const = default;
};

struct DawView {
  bool connected = false;
  uint32_t host_peer = 0;
  int64_t host_uid = 0;
  std::string host_name;
  std::string label;
  bool enabled = false;
  float volume = 0;
  bool plugin_playing = false;
  double sync_ms = 0;
  std::string sync_source;
  DawPlayout view;
  bool operator==(const DawView&) const = default;
};

// A place a member marked on the shared screen.
struct PointMark {
  std::string name;
  std::string tag;  // the host's "bar.beat" text
  int64_t uid = 0;
  uint32_t peer = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint64_t at_ms = 0;
  bool operator==(const PointMark&) const = default;
};

// The host's DAW transport as the relay last reported it.
struct HostTransport {
  double bpm = 0;
  double ppq = 0;
  uint64_t at_ms = 0;
  uint32_t num = 4;
  uint32_t den = 4;
  bool playing = false;
  bool looping = false;
  bool operator==(const HostTransport&) const = default;
};

struct SoundTempo {
  double bpm = 0;
  float confidence = 0;
  double since_beat_ms = 0;
  bool operator==(const SoundTempo&) const = default;
};

struct MySound {
  bool active = false;
  std::string label;
  uint32_t kbps = 0;
  uint64_t frames = 0;
  std::vector<float> peaks;
  std::optional<SoundTempo> tempo;
  bool operator==(const MySound&) const = default;
};

struct RoomSound {
  uint32_t peer = 0;
  std::string name;
  std::string label;
  float volume = 1;
  bool muted = false;
  float level = 0;
  bool playing = false;
  std::optional<SoundTempo> tempo;
  bool operator==(const RoomSound&) const = default;
};

struct ProgramView {
  bool sending = false;
  uint32_t watchers = 0;
  std::string daw_sender = "unknown";
  std::string daw_local = "idle";
  bool deaf = false;
  std::string daw_source = "none";
  bool relay_wanted = false;
  bool relay_arriving = false;
  std::string note;
  uint32_t kbps = 0;
  uint64_t frames = 0;
  float limit_db = 0;
  bool operator==(const ProgramView&) const = default;
};

struct B2bView {
  bool on = false;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t air = 0;
  uint32_t to = 0;
  uint32_t starts_in_ms = 0;
  uint32_t progress = 0;
  uint32_t fade_ms = 0;
  bool operator==(const B2bView&) const = default;
};

// The 60 fields in the order of their JSON form.
struct UiState {
  std::string status = "connecting";
  std::optional<E2eView> e2e;
  std::string stop_reason;
  uint32_t me = 0;
  std::string my_role;
  bool can_host = false;
  bool can_talk = false;
  uint32_t host = 0;
  std::string host_name;
  bool i_am_host = false;
  std::vector<Peer> peers;
  bool screen_on = false;
  uint32_t screen_w = 0;
  uint32_t screen_h = 0;
  std::string screen_label;
  std::string screen_os;
  std::string screen_daw;
  std::string screen_paused;
  bool sharing = false;
  std::vector<uint32_t> cameras;
  bool my_camera = false;
  bool low_delay = false;
  uint32_t control_holder = 0;
  std::string control_holder_name;
  bool i_have_control = false;
  std::vector<ControlRequest> control_requests;
  bool control_requested = false;
  uint32_t control_request_left = 0;
  std::string control_note;
  bool muted = true;
  bool ptt = false;
  bool ptt_held = false;
  float mic_level = 0;
  LinkQuality quality;
  DawView daw;
  std::string daw_note;
  bool mute_all = false;
  bool my_hand = false;
  std::vector<MemberRef> hands;
  std::string speak_note;
  std::optional<std::pair<uint16_t, uint16_t>> host_cursor;
  std::string min_app;
  std::vector<PointMark> points;
  std::optional<HostTransport> transport;
  std::vector<MemberRef> recording;
  bool my_rec = false;
  std::string rec_note;
  std::string playing;
  std::optional<MySound> my_sound;
  uint32_t watchers = 0;
  ProgramView program;
  std::vector<RoomSound> sounds;
  B2bView b2b;
  std::string sound_policy;
  std::string sound_note;
  bool screen_locked = false;
  bool control_locked = false;
  bool host_lock = false;
  std::vector<MemberRef> host_asks;
  bool host_asked = false;
  bool operator==(const UiState&) const = default;
};

// The compact JSON form: all 60 members in order, records nested, missing
// optional records as null, non-finite numbers as null.
std::string ui_state_json(const UiState& state);

}  // namespace hv::session
