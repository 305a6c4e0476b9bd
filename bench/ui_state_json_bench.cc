// The "state" payload of a room of 20 members: our writer beside building
// the same tree with nlohmann and dumping it (the writer under half of it).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "desktop/session/ui_state.h"

namespace hv::session {
namespace {

// Times two ways to turn one UiState into JSON text: ui_state_json straight from the struct, and
// as_tree, which first builds a tree of nlohmann values that is then dumped. Both benchmarks fill
// the state with room_of_20 before their loop, so only the making of the text is timed. The tree
// is kept in step with the writer by hand: a field added to one side alone makes the two do
// unequal work. Nothing here compares the two texts.
UiState room_of_20() {
  UiState s;
  s.status = "live";
  s.me = 1;
  s.my_role = "owner";
  s.host = 2;
  s.host_name = "Member 2";
  s.screen_on = true;
  s.screen_w = 1920;
  s.screen_h = 1080;
  s.screen_label = "Display 1";
  s.mic_level = 0.31f;
  for (uint32_t p = 1; p <= 20; ++p) {
    // Peer 20 gets uid 1020 and a level of about 0.20. Peer 1 is marked as me and peer 2 as host,
    // which agrees with s.me and s.host above.
    s.peers.push_back({.peer = p, .uid = 1000 + p, .name = "Member " + std::to_string(p), .role = "musician",
                       .host = p == 2, .ver = "0.1.100", .level = 0.01f * p, .volume = 1.0f, .me = p == 1});
  }
  // Four hands, from peers 3 to 6. The uid comes first here: peer 3 gives 1003, 3, "Member 3",
  // matching its entry in peers.
  for (uint32_t p = 3; p <= 6; ++p) s.hands.push_back({1000 + p, p, "Member " + std::to_string(p)});
  s.quality.words = "Connection is good";
  s.quality.streams = {{"Voice", "Opus 64 kbps"}, {"Screen", "1920x1080 at 30 fps"}};
  return s;
}

// The same members as nlohmann values, in the same order.
nlohmann::ordered_json as_tree(const UiState& s) {
  // ordered_json keeps keys in the order they are added, where plain json would sort them by name.
  // The order of the statements below is therefore the order of the text.
  nlohmann::ordered_json j;
  j["status"] = s.status;
  // Written as a fixed null, not read from s. The same goes for the other nulls and the empty
  // arrays below: room_of_20 leaves those fields alone, and if it starts to fill one, its line
  // here has to read it.
  j["e2e"] = nullptr;
  j["stop_reason"] = s.stop_reason;
  j["me"] = s.me;
  j["my_role"] = s.my_role;
  j["can_host"] = s.can_host;
  j["can_talk"] = s.can_talk;
  j["host"] = s.host;
  j["host_name"] = s.host_name;
  j["i_am_host"] = s.i_am_host;
  // The reference points into j, which stores its members in a vector. Adding another key may move
  // them, so the array must be filled before the next j[...] line; the same holds for hands.
  auto& peers = j["peers"] = nlohmann::ordered_json::array();
  for (const Peer& p : s.peers) {
    // A braced list whose items are all pairs led by a string becomes an object, so each member is
    // one object with 15 keys.
    peers.push_back({{"peer", p.peer}, {"uid", p.uid}, {"name", p.name}, {"role", p.role}, {"host", p.host},
                     {"muted", p.muted}, {"talk", p.talk}, {"control", p.control}, {"hand", p.hand},
                     {"hand_pos", p.hand_pos}, {"ver", p.ver}, {"rec", p.rec}, {"level", p.level},
                     {"volume", p.volume}, {"me", p.me}});
  }
  j["screen_on"] = s.screen_on;
  j["screen_w"] = s.screen_w;
  j["screen_h"] = s.screen_h;
  j["screen_label"] = s.screen_label;
  j["screen_os"] = s.screen_os;
  j["screen_daw"] = s.screen_daw;
  j["screen_paused"] = s.screen_paused;
  j["sharing"] = s.sharing;
  j["cameras"] = s.cameras;
  j["my_camera"] = s.my_camera;
  j["low_delay"] = s.low_delay;
  j["control_holder"] = s.control_holder;
  j["control_holder_name"] = s.control_holder_name;
  j["i_have_control"] = s.i_have_control;
  j["control_requests"] = nlohmann::ordered_json::array();
  j["control_requested"] = s.control_requested;
  j["control_request_left"] = s.control_request_left;
  j["control_note"] = s.control_note;
  j["muted"] = s.muted;
  j["ptt"] = s.ptt;
  j["ptt_held"] = s.ptt_held;
  // The float is widened to nlohmann's double, so 0.31f is dumped with the digits of that value,
  // beginning 0.31000000238, and not as 0.31.
  j["mic_level"] = s.mic_level;
  const LinkQuality& q = s.quality;
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  // As streams is already an array, the braces add a two-string array such as ["Voice","Opus 64
  // kbps"]. On an object, the same call would add a key.
  for (const auto& [a, b] : q.streams) streams.push_back({a, b});
  j["quality"] = {{"words", q.words}, {"level", q.level}, {"rtt_ms", q.rtt_ms}, {"up_kbps", q.up_kbps},
                  {"down_kbps", q.down_kbps}, {"video_fps", q.video_fps}, {"video_kbps_target", q.video_kbps_target},
                  {"video_fps_sent", q.video_fps_sent}, {"sharpened", q.sharpened}, {"encoder", q.encoder},
                  {"reconnects", q.reconnects}, {"streams", streams}, {"av_offset_ms", q.av_offset_ms},
                  {"send_w", q.send_w}, {"send_h", q.send_h}, {"mode", q.mode},
                  {"stages", nlohmann::ordered_json::array()}, {"path", q.path}, {"path_detail", q.path_detail}};
  const DawView& d = s.daw;
  const DawPlayout& v = d.view;
  // The doubled braces after "view" make it an object nested in "daw", with its values taken from
  // the playout part of the view.
  j["daw"] = {{"connected", d.connected}, {"host_peer", d.host_peer}, {"host_uid", d.host_uid},
              {"host_name", d.host_name}, {"label", d.label}, {"enabled", d.enabled}, {"volume", d.volume},
              {"plugin_playing", d.plugin_playing}, {"sync_ms", d.sync_ms}, {"sync_source", d.sync_source},
              {"view", {{"playing", v.playing}, {"codec", v.codec}, {"buffer_ms", v.buffer_ms},
                        {"target_ms", v.target_ms}, {"playout_ms", v.playout_ms}, {"kbps", v.kbps},
                        {"loss", v.loss}, {"concealed", v.concealed}, {"rebuffers", v.rebuffers},
                        {"catchups", v.catchups}, {"late", v.late}, {"ring_ms", v.ring_ms},
                        {"device_ms", v.device_ms}, {"gap_peak_ms", v.gap_peak_ms}}}};
  j["daw_note"] = s.daw_note;
  j["mute_all"] = s.mute_all;
  j["my_hand"] = s.my_hand;
  auto& hands = j["hands"] = nlohmann::ordered_json::array();
  // Three bare values make an array, not an object, with the peer ahead of the uid:
  // [3,1003,"Member 3"].
  for (const MemberRef& h : s.hands) hands.push_back({h.peer, h.uid, h.name});
  j["speak_note"] = s.speak_note;
  j["host_cursor"] = nullptr;
  j["min_app"] = s.min_app;
  j["points"] = nlohmann::ordered_json::array();
  j["transport"] = nullptr;
  j["recording"] = nlohmann::ordered_json::array();
  j["my_rec"] = s.my_rec;
  j["rec_note"] = s.rec_note;
  j["playing"] = s.playing;
  j["my_sound"] = nullptr;
  j["watchers"] = s.watchers;
  const ProgramView& pv = s.program;
  j["program"] = {{"sending", pv.sending}, {"watchers", pv.watchers}, {"daw_sender", pv.daw_sender},
                  {"daw_local", pv.daw_local}, {"deaf", pv.deaf}, {"daw_source", pv.daw_source},
                  {"relay_wanted", pv.relay_wanted}, {"relay_arriving", pv.relay_arriving}, {"note", pv.note},
                  {"kbps", pv.kbps}, {"frames", pv.frames}, {"limit_db", pv.limit_db}};
  j["sounds"] = nlohmann::ordered_json::array();
  const B2bView& b = s.b2b;
  j["b2b"] = {{"on", b.on}, {"a", b.a}, {"b", b.b}, {"air", b.air}, {"to", b.to}, {"starts_in_ms", b.starts_in_ms},
              {"progress", b.progress}, {"fade_ms", b.fade_ms}};
  j["sound_policy"] = s.sound_policy;
  j["sound_note"] = s.sound_note;
  j["screen_locked"] = s.screen_locked;
  j["control_locked"] = s.control_locked;
  j["host_lock"] = s.host_lock;
  j["host_asks"] = nlohmann::ordered_json::array();
  j["host_asked"] = s.host_asked;
  return j;
}

void BM_UiStateJson20Peers(benchmark::State& state) {
  const UiState s = room_of_20();
  // The returned string is made and freed within the iteration, so its memory cost is in the
  // figure, as it is for the tree.
  for (auto _ : state) benchmark::DoNotOptimize(ui_state_json(s));
}
BENCHMARK(BM_UiStateJson20Peers);

void BM_NlohmannTreeAndDump20Peers(benchmark::State& state) {
  const UiState s = room_of_20();
  // Building the tree, dumping it and freeing it all count. dump() without arguments writes
  // compact text with no line breaks or indents.
  for (auto _ : state) benchmark::DoNotOptimize(as_tree(s).dump());
}
BENCHMARK(BM_NlohmannTreeAndDump20Peers);

}  // namespace
}  // namespace hv::session

BENCHMARK_MAIN();
