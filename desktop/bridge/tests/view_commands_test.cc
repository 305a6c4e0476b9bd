// The screen-view, pointer, camera and view commands as the pages call them.
#include <gtest/gtest.h>

#include "desktop/bridge/tests/sync_room.h"
#include "desktop/recording/recorder.h"
#include "platform/webview/video_channel.h"
#include "testing/temp_dir.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

using ViewCommands = SyncRoom;

// No room is started, so App holds no session. Arguments are checked before the session: x = -1
// gets the argument error, not "not in a session". The window's permission is checked too, which
// refuses "share-frame" a call that "main" may make. For a view, a wrong length is reported as
// such, and with four entries the one of the wrong type is named.
TEST_F(ViewCommands, OutsideASession) {
  expect_answers(f_, {
      {"main", "send_input", R"({"events":[]})", "error: not in a session"},
      {"main", "send_point", R"({"x":1,"y":2})", "error: not in a session"},
      {"main", "send_point", R"({"x":-1,"y":2})",
       "error: invalid args `x` for command `send_point`: invalid value: integer `-1`, expected u32"},
      {"main", "send_input", R"({"events":{}})",
       "error: invalid args `events` for command `send_input`: invalid type: map, expected a sequence"},
      {"main", "share_preview", "{}", "null"},
      {"main", "overlay_info", "{}", "null"},
      {"share-frame", "send_point", R"({"x":1,"y":2})", "error: Command send_point not allowed by ACL"},
      {"main", "camera_off", "{}", "error: not in a session"},
      {"main", "request_keyframe", "{}", "error: not in a session"},
      {"main", "set_view_need", R"({"w":1280,"h":720})", "error: not in a session"},
      {"main", "set_view_need", R"({"w":1280,"h":720,"view":[0,0,1]})",
       "error: invalid args `view` for command `set_view_need`: invalid length 3, expected an array of length 4"},
      {"main", "set_view_need", R"({"w":1280,"h":720,"view":[0,0,1,"1"]})",
       "error: invalid args `view` for command `set_view_need`: invalid type: string \"1\", expected f64"},
      {"main", "diag_view", R"({"stats":{"w":1280,"h":720,"fps_decoded":30,"decode_ms":2,"fps_rendered":30}})",
       "null"},
  });
  // The share frame reads its two settings, and no pointer while "mark" is off.
  f_.app().settings.with([](shell::Settings& s) {
    s.share_frame = true;
    s.ctl_marker = false;
  });
  // The same command answered null to "main" in the table; here the caller is the share frame and
  // the two settings are set.
  EXPECT_EQ(call_from("share-frame", "overlay_info"), R"({"frame":true,"mark":false,"pointer":null})");
}

TEST_F(ViewCommands, TheNewestVideoChannelWins) {
  const uint64_t first = f_.shell().open_channel();
  const uint64_t second = f_.shell().open_channel();
  const std::string want_missing =
      "error: invalid args `softwareDecode` for command `video_channel`: command video_channel missing required key "
      "softwareDecode";
  // The rows share App's state. A refused call must change neither the channel nor the decode
  // flag: the second row names an open channel but lacks softwareDecode, so the first channel and
  // true both stay. Only the last row, with both arguments good, replaces them.
  const struct {
    std::string payload;
    std::string want;
    uint64_t channel;  // App's channel afterwards (0: none)
    bool software;
  } kCases[] = {
      {R"({"channel":)" + std::to_string(first) + R"(,"softwareDecode":true})", "null", first, true},
      {R"({"channel":)" + std::to_string(second) + "}", want_missing, first, true},
      {R"({"channel":99,"softwareDecode":false})",
       "error: invalid args `channel` for command `video_channel`: no channel 99 is open", first, true},
      {R"({"channel":)" + std::to_string(second) + R"(,"softwareDecode":false})", "null", second, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(call("video_channel", c.payload), c.want);
    const auto stored = f_.app().video_channel->get();
    // Must stop the test when empty, as the next line dereferences it.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id(), c.channel);
    EXPECT_EQ(f_.app().software_decode->load(), c.software);
  }
}

TEST_F(ViewCommands, PointsAndInputReachTheRoom) {
  start_room();
  // Taken after start_room, which has already waited for the messages sent on going live, so only
  // what this test causes is counted.
  const size_t from = mark();
  // x = 70000 is limited to 65535, while a negative x is refused outright. The tag "12:34.5ab"
  // loses its letters, the 20-digit tag is cut to 16 characters, and a missing tag goes out as an
  // empty string.
  const struct {
    const char* payload;
    const char* want;
  } kCases[] = {
      {R"({"x":70000,"y":12,"tag":"12:34.5ab"})", "null"},
      {R"({"x":1,"y":2,"tag":"12345678901234567890"})", "null"},
      {R"({"x":3,"y":4})", "null"},
      {R"({"x":-5,"y":4})", "error: invalid args `x` for command `send_point`: invalid value: integer `-5`, expected u32"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(call("send_point", c.payload), c.want);
  }
  EXPECT_EQ(call("send_input", R"({"events":[]})"), "null");
  // Comparing the complete list also proves that the refused point and the empty input list sent
  // nothing.
  EXPECT_EQ(sent_since(from), (std::vector<json>{
                                  {{"t", "point"}, {"x", 65535}, {"y", 12}, {"tag", "12:34.5"}},
                                  {{"t", "point"}, {"x", 1}, {"y", 2}, {"tag", "1234567890123456"}},
                                  {{"t", "point"}, {"x", 3}, {"y", 4}, {"tag", ""}},
                              }));
}

TEST_F(ViewCommands, CameraHeadersAndSizes) {
  start_room();
  // A size must be a plain number, both headers must be present, and the limits are 1920 by 1080:
  // 1921 and 1081 are each one too many. The last body is one byte over 512 KiB (524288); it is
  // answered with null like a chunk that was sent, so only the session's state below tells them
  // apart.
  const struct {
    std::map<std::string, std::string, std::less<>> headers;
    size_t len;
    const char* want;
  } kCases[] = {
      {{{"x-w", "-320"}, {"x-h", "180"}}, 10, "error: bad camera size"},
      {{{"x-w", "320px"}, {"x-h", "180"}}, 10, "error: bad camera size"},
      {{{"x-w", "70000"}, {"x-h", "180"}}, 10, "error: bad camera size"},
      {{{"x-w", "320"}}, 10, "error: bad camera size"},
      {{{"x-w", "1921"}, {"x-h", "180"}}, 10, "error: bad camera size"},
      {{{"x-w", "1920"}, {"x-h", "1081"}}, 10, "error: bad camera size"},
      // Taken, but too large to send.
      {{{"x-w", "320"}, {"x-h", "180"}, {"x-key", "1"}}, 524289, "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers.count("x-w") ? c.headers.at("x-w") : "(none)");
    EXPECT_EQ(answer_text(f_.invoke_raw("send_camera", std::vector<uint8_t>(c.len, 7), c.headers)), c.want);
  }
  // A JSON call without headers gets this error and not "bad camera size", so the form of the body
  // is checked before the size.
  EXPECT_EQ(call("send_camera", "{}"), "error: raw body expected");
  EXPECT_FALSE(session::session_snapshot(*sessions_[0]).my_camera) << "nothing was sent";

  // A leading plus is accepted, and 1920 by 1080 shows that the limits themselves are allowed.
  // std::pair turns the literals into pointers, which gives both entries one type although the
  // strings differ in length.
  for (const auto& [w, h] : {std::pair{"+320", "180"}, std::pair{"1920", "1080"}}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(answer_text(f_.invoke_raw("send_camera", std::vector<uint8_t>(2000, 7),
                                        {{"x-w", w}, {"x-h", h}, {"x-key", "true"}})),
              "null");
  }
  EXPECT_TRUE(session::session_snapshot(*sessions_[0]).my_camera);
  // The chunk travels to the relay on its own time, so its arrival is waited for, while the
  // session's own state above is read at once.
  EXPECT_TRUE(relay_.wait_until([&] { return !relay_.connection(0).binaries.empty(); }));

  const size_t from = mark();
  const size_t states = num_states();
  EXPECT_EQ(call("camera_off"), "null");
  // There is no wait here: the new state must have reached the callback by the time camera_off
  // answers.
  EXPECT_GT(num_states(), states);
  EXPECT_FALSE(last_state().my_camera);
  // Switching the camera off sends no control message; the session's regular reports are already
  // left out by sent_since.
  EXPECT_TRUE(sent_since(from).empty());
}

TEST_F(ViewCommands, ACameraChunkBeforeTheRoomIsLiveIsDropped) {
  // With the upgrade refused the session cannot go live. start_room is of no use here, because it
  // fails unless both members get into the room.
  relay_.refuse_upgrade(503);
  auto s = session::session_start(runtime_, relay_runtime_, {.cid = "early", .daw_receive = false}, tickets_, nullptr,
                                  nullptr, [](const session::UiState&) {});
  ASSERT_TRUE(s.ok());
  // Registered with the fixture so that its destructor stops this session and waits for it to
  // finish.
  sessions_.push_back(*s);
  f_.app().session.set(*s);
  // Size and headers are valid, so the null answer shows that dropping a chunk early is silent and
  // not an error to the page.
  EXPECT_EQ(answer_text(f_.invoke_raw("send_camera", {1, 2, 3}, {{"x-w", "320"}, {"x-h", "180"}, {"x-key", "1"}})),
            "null");
  EXPECT_NE(session::session_snapshot(**s).status, "live");
  EXPECT_FALSE(session::session_snapshot(**s).my_camera);
}

TEST_F(ViewCommands, TheViewNeedReachesTheSharer) {
  start_room(/*app_holds_guest=*/true);
  // The relay speaks for the sharer here. App holds the guest, which joined second, so its
  // connection is number 1.
  relay_.send_text(1, R"({"t":"screen","on":true,"w":1920,"h":1080,"label":"Screen 1"})");
  // The guest must have taken in the message about the screen before a need is set for it.
  ASSERT_TRUE(wait_state([](const session::UiState& s) { return s.screen_on; }));
  // The viewer's next report after the call carries the need.
  auto next_report = [&](size_t from, const std::function<bool(const json&)>& want) {
    return relay_.wait_until([&] {
      const auto texts = relay_.connection(1).texts;
      for (size_t i = from; i < texts.size(); ++i) {
        const json m = json::parse(texts[i], nullptr, false);
        if (m.is_object() && m.value("t", "") == "rx_stats" && want(m)) return true;
      }
      return false;
    });
  };
  // Each part of the region is limited to 0 to 1 and then scaled: 0.25 gives 2500, -0.5 gives 0,
  // and 2 or 3 gives 10000. A region of zero width is left out as if it were null, but the size
  // still goes out. Sizes are limited to 16384.
  const struct {
    const char* payload;
    json want;  // the report's need: needW, needH and the region in ten-thousandths
  } kCases[] = {
      {R"({"w":1280,"h":720,"view":[0.25,0.25,0.5,0.5]})",
       {{"needW", 1280}, {"needH", 720}, {"vx", 2500}, {"vy", 2500}, {"vw", 5000}, {"vh", 5000}}},
      {R"({"w":1280,"h":720,"view":[0,0,0,0.5]})", {{"needW", 1280}, {"needH", 720}}},
      {R"({"w":640,"h":360,"view":[-0.5,2,3,3]})",
       {{"needW", 640}, {"needH", 360}, {"vx", 0}, {"vy", 10000}, {"vw", 10000}, {"vh", 10000}}},
      {R"({"w":100000,"h":100000,"view":null})", {{"needW", 16384}, {"needH", 16384}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    const size_t from = mark();
    EXPECT_EQ(call("set_view_need", c.payload), "null");
    EXPECT_TRUE(next_report(from, [&](const json& m) {
      for (const char* key : {"needW", "needH", "vx", "vy", "vw", "vh"}) {
        // A key that should be absent counts as much as a wrong value; otherwise a region left
        // from an earlier row would pass unnoticed.
        if (m.contains(key) != c.want.contains(key)) return false;
        if (m.contains(key) && m[key] != c.want[key]) return false;
      }
      return true;
    }));
  }
  // A recording needs the whole picture: the size goes out, the region does not.
  {
    hv::testing::TempDir folders;
    // The recording is not handed to App; that it runs is enough to change what the command sends.
    // The payload equals the table's first row, which did send a region.
    auto recording = recording::recorder_start(
        {.title = "Jam"}, {folders.path() / "Music", folders.path() / "Videos", &SystemClock::instance()});
    ASSERT_TRUE(recording) << recording.error();
    const size_t from = mark();
    EXPECT_EQ(call("set_view_need", R"({"w":1280,"h":720,"view":[0.25,0.25,0.5,0.5]})"), "null");
    EXPECT_TRUE(next_report(from, [](const json& m) {
      return m.value("needW", 0) == 1280 && m.value("needH", 0) == 720 && !m.contains("vx") && !m.contains("vw");
    }));
    (void)recording::recorder_stop(*recording);
  }
  const size_t from = mark();
  EXPECT_EQ(call("request_keyframe"), "null");
  // Exactly one request goes out for one call.
  EXPECT_EQ(sent_since(from), (std::vector<json>{{{"t", "kf_request"}}}));
}

}  // namespace
}  // namespace hv::bridge
