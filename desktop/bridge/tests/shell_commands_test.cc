// The window, settings, status and small-fact commands as the pages call
// them; none needs a session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "base/env.h"
#include "base/file_io.h"
#include "desktop/service/session_handle.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/bridge/tests/sync_room.h"
#include "desktop/shell/records/join_link.h"
#include "desktop/shell/main_window.h"
#include "testing/fake_clock.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

// Sends commands by window label, name and JSON payload through the fixture's dispatcher and
// compares the answer as text, where a refusal reads "error: ..." and a command without a result
// reads "null". The tests then look behind the answer, at the app's state, the headless window or
// the files in the app data directory. The app runs on a fake clock that stands still unless
// moved, so ages in stored records are exact. The commands are registered in the constructor,
// before a test body can call one.
class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() { add_sync_commands(f_.dispatcher()); }
  std::string call_from(std::string_view window, std::string_view name, std::string_view payload = "{}") {
    return answer_text(f_.invoke(window, name, payload));
  }
  std::string call(std::string_view name, std::string_view payload = "{}") { return call_from("main", name, payload); }
  // Returned by value, so it is a snapshot: ask again after a command to see its effect.
  platform::HeadlessShell::WindowView main_view() { return *f_.shell().window_view("main"); }

  // Declared before f_ because members are built in this order and f_ hands the clock's address to
  // the app. Destruction runs in reverse, so the clock also outlives the app.
  hv::testing::FakeClock clock_;
  hv::testing::BridgeFixture f_{[this](shell::AppParts& parts) { parts.ports.clock = &clock_; }};
};

// The steps are 100, 115, 130 and 150, and a size goes to the nearest one. 107 is 7 from 100 and 8
// from 115, so it falls; 108 rises. 140 lies exactly between 130 and 150 and takes the lower step.
// Sizes beyond either end go to the end step.
TEST_F(ShellCommands, TextSizesSnapToTheFourSteps) {
  const struct {
    uint32_t size;
    uint32_t want;
  } kCases[] = {{0, 100}, {107, 100}, {108, 115}, {122, 115}, {123, 130}, {140, 130}, {1000, 150}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(call("set_text_size", R"({"size":)" + std::to_string(c.size) + "}"), std::to_string(c.want));
    EXPECT_EQ(f_.app().settings.get().text_size, c.want);
  }
  // The last case asked for 1000, so the file must hold 150: the snapped size is saved, not the
  // requested one.
  const auto saved = read_file(app_data_dir() / "settings.json", 1 << 20);
  ASSERT_TRUE(saved);
  EXPECT_EQ(json::parse(*saved)["text_size"], 150);
  // A negative number fails while the arguments are decoded to u32, so it is not snapped to 100 as
  // 0 is.
  EXPECT_EQ(call("set_text_size", R"({"size":-1})"),
            "error: invalid args `size` for command `set_text_size`: invalid value: integer `-1`, expected u32");
}

TEST_F(ShellCommands, MiniModeRemembersTheFirstGeometry) {
  auto main = f_.app().handle()->window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->set_physical_position(40, 50));
  ASSERT_TRUE(main->set_physical_size(1000, 700));
  EXPECT_EQ(call("set_mini", R"({"on":true})"), "null");
  EXPECT_TRUE(main_view().always_on_top);
  // Entering a second time must not store the geometry again: by now the window is in mini mode,
  // and leaving would bring back that instead of 40, 50, 1000 x 700.
  EXPECT_EQ(call("set_mini", R"({"on":true})"), "null");
  EXPECT_EQ(call("set_mini", R"({"on":false})"), "null");
  const auto view = main_view();
  EXPECT_FALSE(view.always_on_top);
  EXPECT_EQ(std::tuple(view.x, view.y, view.width, view.height), std::tuple(40, 50, 1000u, 700u));
  // The stored geometry is used up on leaving, so the next entry records a new one.
  EXPECT_FALSE(f_.app().mini_restore.get().saved);
  // Never entered: only the top flag and the minimum size are reset.
  EXPECT_EQ(call("set_mini", R"({"on":false})"), "null");
}

TEST_F(ShellCommands, WindowControlsOnlyFromMain) {
  // Two different refusals: the action name is matched exactly, so "Max" is unknown even from
  // main, while the other windows are stopped by the grants before the action is looked at.
  expect_answers(f_, {
                         {"main", "win_ctl", R"({"action":"Max"})", "error: unknown action"},
                         {"main", "win_ctl", R"({"action":"max"})", "null"},
                         {"share-frame", "win_ctl", R"({"action":"max"})", "error: Command win_ctl not allowed by ACL"},
                         {"control-request", "win_ctl", R"({"action":"close"})",
                          "error: Command win_ctl not allowed by ACL"},
                     });
  EXPECT_TRUE(main_view().maximized);
  // The same action toggles, so a second "max" brings the window back from maximized.
  EXPECT_EQ(call("win_ctl", R"({"action":"max"})"), "null");
  EXPECT_FALSE(main_view().maximized);
  // The body itself refuses other windows, whatever the grants say.
  EXPECT_EQ(shell::cmd_win_ctl(*f_.app().handle(), "share-frame", "max").error(), "main window only");
}

TEST_F(ShellCommands, SettingsNeverShowTheClientIdAndARefusedProxyChangesNothing) {
  // A real value is stored first, so the missing key in the answer shows that the field is held
  // back, not that it was unset.
  f_.app().settings.with([](shell::Settings& s) { s.cid = "client-id-secret"; });
  const json got = json::parse(call("settings_get"));
  EXPECT_FALSE(got.contains("cid"));
  EXPECT_TRUE(got.contains("ptt_default"));
  EXPECT_TRUE(got["veil_defaults"].is_array());

  const bool aec = f_.app().settings.get().aec;
  const bool frame = f_.app().settings.get().share_frame;
  // One value of the wrong kind beside a good one. The good one is the opposite of the current
  // setting, so the change is visible whatever the default is.
  const std::string flip = R"({"settings":{"aec":"yes","share_frame":)" + std::string(frame ? "false" : "true") + "}}";
  EXPECT_EQ(call("settings_set", flip), "null");
  EXPECT_EQ(f_.app().settings.get().aec, aec) << "a value of the wrong kind is skipped";
  EXPECT_NE(f_.app().settings.get().share_frame, frame);
  const auto before = read_file(app_data_dir() / "settings.json", 1 << 20);
  ASSERT_TRUE(before);
  // Puts share_frame back to its first value next to a proxy that is refused. If fields were
  // applied before the proxy is checked, share_frame would change although the command fails.
  const std::string refused =
      R"({"settings":{"share_frame":)" + std::string(frame ? "true" : "false") + R"(,"proxy":"socks5://h:1"}})";
  EXPECT_EQ(call("settings_set", refused), "error: Proxy must look like http://host:port");
  EXPECT_NE(f_.app().settings.get().share_frame, frame);
  // The file is compared byte for byte: a refused set must not write at all. A failed read becomes
  // an empty text and so fails the comparison too.
  EXPECT_EQ(read_file(app_data_dir() / "settings.json", 1 << 20).value_or(""), *before);
  // A "settings" value that is not an object is accepted and changes nothing; only a missing key
  // is a decoding error.
  EXPECT_EQ(call("settings_set", R"({"settings":5})"), "null");
  EXPECT_EQ(call("settings_set", "{}"),
            "error: invalid args `settings` for command `settings_set`: command settings_set missing required key "
            "settings");

  // An id outside the four rows below is answered with "null", not with an error.
  EXPECT_EQ(call("permission_request", R"({"id":"speaker"})"), "null");
  const json rows = json::parse(call("permission_rows"));
  ASSERT_EQ(rows["rows"].size(), 4u);
  std::vector<std::string> ids;
  for (const json& r : rows["rows"]) ids.push_back(r["id"]);
  // The comparison is on the list as it stands, so the order of the rows is part of what the page
  // can rely on.
  EXPECT_EQ(ids, (std::vector<std::string>{"microphone", "camera", "screen", "control"}));
}

TEST_F(ShellCommands, ARejoinIsOfferedOnceAndOnlyWhenFresh) {
  const std::filesystem::path file = app_data_dir() / shell::kRejoinFile;
  const std::string sid(22, 'a');
  // Taken from the fake clock, which is not advanced in this test, so the command sees exactly the
  // ages in the table.
  const uint64_t now = shell::now_unix_ms(clock_);
  const struct {
    std::string sid;
    std::string title;
    uint64_t age_ms;
    // A record is fresh for less than 300000 ms, five minutes, and the limit itself is already too
    // old. A sid of 21 characters is refused where 22 are accepted, and a title of 200 characters
    // is cut to 120.
    std::string want;
  } kCases[] = {
      {sid, "Jam", 299999, R"({"sid":")" + sid + R"(","title":"Jam","share":true})"},
      {sid, "Jam", 300000, "null"},
      {std::string(21, 'a'), "Jam", 10, "null"},
      {sid, std::string(200, 't'), 10, R"({"sid":")" + sid + R"(","title":")" + std::string(120, 't') + R"(","share":true})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.age_ms);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(write_file_atomic(file, shell::rejoin_json(c.sid, c.title, true, now - c.age_ms)));
    EXPECT_EQ(call("take_rejoin"), c.want);
    // The file goes whether or not a rejoin was offered, so a stale or malformed record is not
    // read again at the next call.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(call("take_rejoin"), "null");
  }
}

TEST_F(ShellCommands, StatusAndSmallFacts) {
  f_.app().pending_deeplink.set(std::string(22, 'b'));
  f_.app().member_info.set({{42, "data:image/png;base64,AA=="}});
  // The rows run in order and the first two depend on it: taking the deep link clears it, so the
  // same call then answers null. An avatar for an unknown uid is an empty string, not an error.
  expect_answers(f_, {
      {"main", "take_deeplink", "{}", R"({"sid":")" + std::string(22, 'b') + R"("})"},
      {"main", "take_deeplink", "{}", "null"},
      {"main", "rec_status", "{}", R"({"on":false})"},
      {"main", "avatar_of", R"({"uid":42})", R"("data:image/png;base64,AA==")"},
      {"main", "avatar_of", R"({"uid":43})", R"("")"},
      {"main", "avatar_of", R"({"uid":1.5})",
       "error: invalid args `uid` for command `avatar_of`: invalid type: floating point `1.5`, expected i64"},
      {"main", "device_test_level", "{}", "0.0"},
      {"main", "door_room", "{}", R"({"buffering":false,"open_door":false})"},
      {"main", "door_refresh_token", "{}", "null"},
      {"main", "rec_open_folder", R"({"path":"/etc"})", "error: Not a recording folder"},
      {"main", "audio_status", "{}", R"({"mic":"","mic_missing":false,"out_missing":false,"output":""})"},
      {"main", "plugin_status", R"({"min":3})",
       "error: invalid args `min` for command `plugin_status`: invalid type: integer `3`, expected a string"},
      {"main", "signin_cancel", "{}", "null"},
      {"control-request", "focus_main", "{}", "null"},
  });
  // "min" is optional: leaving it out and passing null both decode, whereas the number 3 was
  // refused above.
  for (const char* payload : {"{}", R"({"min":null})"}) {
    const json status = json::parse(call("plugin_status", payload));
    EXPECT_EQ(status["loaded"], "") << "no plug-in ever seen";
    EXPECT_TRUE(status.contains("advice"));
  }
  const std::string recent = json::parse(call("diag_recent")).get<std::string>();
  // Only the ending is fixed, since the log lines before it depend on what ran earlier.
  EXPECT_TRUE(recent.ends_with("\n(not in a session)")) << recent;
  EXPECT_TRUE(json::parse(call("app_info"))["version"].is_string());
}

// The Open Door memory buffer as App's port reports it.
class ClipsRunning final : public service::ClipBufferPort {
 public:
  void start() override {}
  void wipe() override {}
  std::optional<Bytes> take_clip() override { return std::nullopt; }
  // A constant true, so that "buffering" in the door_room answer can only come from this port:
  // without a running buffer the command reports false.
  bool buffering() const override { return true; }
};

// The answer joins two sources: the door facts come from the ticket the session handle fetched,
// "buffering" from the clips port. The token, relay and expiry of the same reply stay out of it.
TEST(DoorRoomCommand, ReportsTheMemoryBufferOfAnOpenDoorRoom) {
  ClipsRunning clips;
  hv::testing::BridgeFixture f([&](shell::AppParts& parts) { parts.ports.clips = &clips; });
  add_sync_commands(f.dispatcher());
  f.sign_in();
  // The reply is scripted before the handle asks for its ticket, or the request would find no
  // answer.
  f.service().on("POST", "/session/api/sessions/", [](const hv::testing::HttpExchange&) {
    return hv::testing::ScriptedReply{
        200, R"({"token":"t","ws":"wss://relay.hv.test/session/ws","relay":"eu-1","relay_epoch":1,"exp":99999999999,)"
             R"("open_door":true,"stranger":false,"ready":true,"files":"","allowed":null})"};
  });
  auto handle = service::SessionHandle::create("device-token-1", "abcdefghijklmnopqrstuv", f.app().api);
  // The ticket arrives through a callback, so the promise carries it back to the test, which waits
  // up to 20 s before reading it.
  std::promise<relay::TicketResult> done;
  handle->fetch_ticket([&done](relay::TicketResult t) { done.set_value(std::move(t)); });
  auto ticket = done.get_future();
  ASSERT_EQ(ticket.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(ticket.get());
  f.app().service_session.set(handle);
  // Both sides are parsed JSON, so the order of the keys does not matter. A null "allowed" is
  // passed on as null, not dropped.
  EXPECT_EQ(json::parse(answer_text(f.invoke("main", "door_room"))),
            json({{"open_door", true}, {"stranger", false}, {"ready", true}, {"allowed", nullptr}, {"files", ""},
                  {"buffering", true}}));
  f.app().service_session.set(nullptr);
}

}  // namespace
}  // namespace hv::bridge
