/*
 * Checks the JSON text that ui_state_json writes for a UiState. One test compares a default state
 * with a full literal, one fills chosen fields and compares the compact text of their parsed
 * values, and one puts broken UTF-8 into labels and reads the result back with nlohmann's parser.
 * Each test builds its own state and shares nothing but the constant literal, so their order does
 * not matter. Member order and number formatting are part of what is compared, not just the
 * values.
 */
#include "desktop/session/ui_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/utf8.h"
#include <nlohmann/json.hpp>

namespace hv::session {
namespace {

// The exact text of a default UiState, so a field that is added, renamed or moved must change here
// too. The adjacent raw literals join with nothing between them, and a stray space inside the
// quotes would break the match. Some defaults are not zero or empty: muted is true and daw_sender
// is "unknown".
constexpr char kFreshState[] =
    R"({"status":"connecting","e2e":null,"stop_reason":"","me":0,"my_role":"","can_host":false,)"
    R"("can_talk":false,"host":0,"host_name":"","i_am_host":false,"peers":[],"screen_on":false,)"
    R"("screen_w":0,"screen_h":0,"screen_label":"","screen_os":"","screen_daw":"","screen_paused":"",)"
    R"("sharing":false,"cameras":[],"my_camera":false,"low_delay":false,"control_holder":0,)"
    R"("control_holder_name":"","i_have_control":false,"control_requests":[],"control_requested":false,)"
    R"("control_request_left":0,"control_note":"","muted":true,"ptt":false,"ptt_held":false,"mic_level":0,)"
    R"("quality":{"words":"","level":"","rtt_ms":0,"up_kbps":0,"down_kbps":0,"video_fps":0,)"
    R"("video_kbps_target":0,"video_fps_sent":0,"sharpened":0,"encoder":"","reconnects":0,"streams":[],)"
    R"("av_offset_ms":0,"send_w":0,"send_h":0,"mode":"","stages":[],"path":"","path_detail":""},)"
    R"("daw":{"connected":false,"host_peer":0,"host_uid":0,"host_name":"","label":"","enabled":false,)"
    R"("volume":0,"plugin_playing":false,"sync_ms":0,"sync_source":"","view":{"playing":false,"codec":"",)"
    R"("buffer_ms":0,"target_ms":0,"playout_ms":0,"kbps":0,"loss":0,"concealed":0,"rebuffers":0,)"
    R"("catchups":0,"late":0,"ring_ms":0,"device_ms":0,"gap_peak_ms":0}},"daw_note":"","mute_all":false,)"
    R"("my_hand":false,"hands":[],"speak_note":"","host_cursor":null,"min_app":"","points":[],)"
    R"("transport":null,"recording":[],"my_rec":false,"rec_note":"","playing":"","my_sound":null,)"
    R"("watchers":0,"program":{"sending":false,"watchers":0,"daw_sender":"unknown","daw_local":"idle",)"
    R"("deaf":false,"daw_source":"none","relay_wanted":false,"relay_arriving":false,"note":"","kbps":0,)"
    R"("frames":0,"limit_db":0},"sounds":[],"b2b":{"on":false,"a":0,"b":0,"air":0,"to":0,)"
    R"("starts_in_ms":0,"progress":0,"fade_ms":0},"sound_policy":"","sound_note":"",)"
    R"("screen_locked":false,"control_locked":false,"host_lock":false,"host_asks":[],"host_asked":false})";

// The text comparison already fixes names and order; size() then counts top-level members, so
// quality or program counts as one however many fields it holds.
TEST(UiStateJsonTest, FreshStateHasAllSixtyMembersInOrder) {
  const std::string text = ui_state_json(UiState{});
  EXPECT_EQ(text, kFreshState);
  auto parsed = json_parse_ordered(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 60u);
}

TEST(UiStateJsonTest, WritesListsRecordsAndNonFiniteNumbers) {
  UiState s;
  // The name holds a quote, a backslash and a line feed, each of which must come out escaped.
  // Fields left out here, such as muted, show their defaults in the expected text.
  s.peers.push_back(Peer{.peer = 5, .uid = -7, .name = "A\"b\\\n", .role = "owner", .hand_pos = 1,
                         .level = 0.25f, .volume = 1.5f, .me = true});
  // The first two values change places on output: {42, 5, "Ann"} becomes [5,42,"Ann"].
  s.hands.push_back({42, 5, "Ann"});
  s.control_requests.push_back({9, "Bo"});
  // 65535 is the largest uint16_t, so a pass through a signed 16-bit type would show up as -1.
  s.host_cursor = std::make_pair<uint16_t, uint16_t>(1, 65535);
  s.transport = HostTransport{.bpm = 120.5, .ppq = 3.0, .at_ms = 77, .num = 3, .den = 8, .playing = true};
  // The row is written in another order than the fields are declared. The values all differ, so a
  // swapped pair cannot go unnoticed.
  s.points.push_back(PointMark{"Cy", "1.2", 3, 4, 10, 20, 99});
  // JSON has no NaN, so the writer must put null; a bare nan would make the whole text unparsable.
  s.mic_level = std::numeric_limits<float>::quiet_NaN();
  s.e2e = E2eView{.state = "encrypted", .epoch = 3, .members = {{11, 2, "app"}}, .waiting = {12}};
  s.my_sound = MySound{.active = true, .label = "L", .peaks = {0.5f}};

  auto parsed = json_parse_ordered(ui_state_json(s));
  ASSERT_TRUE(parsed);
  const auto& j = *parsed;
  EXPECT_EQ(json_compact(j["peers"]),
            R"([{"peer":5,"uid":-7,"name":"A\"b\\\n","role":"owner","host":false,"muted":true,"talk":false,)"
            R"("control":false,"hand":false,"hand_pos":1,"ver":"","rec":false,"level":0.25,"volume":1.5,"me":true}])");
  EXPECT_EQ(json_compact(j["hands"]), R"([[5,42,"Ann"]])");
  EXPECT_EQ(json_compact(j["control_requests"]), R"([[9,"Bo"]])");
  EXPECT_EQ(json_compact(j["host_cursor"]), "[1,65535]");
  EXPECT_EQ(json_compact(j["transport"]),
            R"({"bpm":120.5,"ppq":3,"playing":true,"looping":false,"num":3,"den":8,"at_ms":77})");
  EXPECT_EQ(json_compact(j["points"]), R"([[4,3,"Cy",10,20,"1.2",99]])");
  EXPECT_TRUE(j["mic_level"].is_null());
  EXPECT_EQ(json_compact(j["e2e"]["members"]), R"([[11,2,"app"]])");
  EXPECT_EQ(j["e2e"]["state"], "encrypted");
  EXPECT_EQ(json_compact(j["my_sound"]),
            R"({"active":true,"label":"L","kbps":0,"frames":0,"peaks":[0.5],"tempo":null})");
}


// Labels from X11 titles and process names may be Latin-1 or cut mid-character:
// every malformed byte becomes U+FFFD and the text stays valid JSON.
TEST(UiStateJsonTest, MendsMalformedUtf8) {
  const struct { const char* name; std::string in; std::string want; } kCases[] = {
      {"stray Latin-1 e-acute", "caf\xE9", "caf\uFFFD"},
      {"cut two-byte sequence at end", "a\xC3", "a\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"valid text kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\u00E9\u20AC\U0001F3B5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiState s;
    // The same bytes go in at the top level and inside a peer record, so the mending is checked on
    // both paths.
    s.screen_label = c.in;
    s.peers.push_back(Peer{.name = c.in});
    const std::string text = ui_state_json(s);
    ASSERT_TRUE(utf8_valid(text));
    // With exceptions turned off, a parse error gives a discarded value, which the next line turns
    // into a test failure.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["screen_label"].get<std::string>(), c.want);
    EXPECT_EQ(parsed["peers"][0]["name"].get<std::string>(), c.want);
  }
}

}  // namespace
}  // namespace hv::session
