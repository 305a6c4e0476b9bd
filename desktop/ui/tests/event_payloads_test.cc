// The events the core sends to every window, through the headless shell:
// each sender's event name is the table's and its payload is pinned.
#include "desktop/ui/event_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/recording/recorder.h"
#include "desktop/shell/join_links.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/snap_overlay.h"
#include "desktop/ui/state_callback.h"
#include "platform/webview/headless_shell.h"
#include "testing/temp_dir.h"

namespace hv::ui {
namespace {

class EventPayloadsTest : public ::testing::Test {
 protected:
  EventPayloadsTest() {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    shell::AppParts parts;
    parts.settings = shell::settings_default();
    parts.ports.sleep = [](Clock::Duration) {};
    app_ = std::make_shared<shell::App>(std::move(parts));
    platform::ShellHooks hooks;
    hooks.manage(app_);
    shell_app_ = *shell_.build(context, std::move(hooks));
    app_->set_handle(shell_app_);
  }
  platform::EmittedEvent only_event() {
    shell_.drain();
    const auto events = shell_.events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? platform::EmittedEvent{} : events.back();
  }

  platform::HeadlessShell shell_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<platform::ShellApp> shell_app_;
};

TEST_F(EventPayloadsTest, StateIsTheSnapshotsJson) {
  state_callback(app_)(session::UiState{});
  const auto e = only_event();
  EXPECT_EQ(e.event, kStateEvent);
  const auto j = nlohmann::json::parse(e.payload_json);
  EXPECT_EQ(j.size(), 60u);
  EXPECT_EQ(j["status"], "connecting");
}

TEST_F(EventPayloadsTest, SnapHelperSendsItsWordAsAJsonString) {
  shell::snap_event_emitter(shell_app_)("press");
  const auto e = only_event();
  EXPECT_EQ(e.event, kSnapEvent);
  EXPECT_EQ(e.payload_json, "\"press\"");
}

TEST_F(EventPayloadsTest, JoinLinkSendsTheSessionId) {
  const std::string sid = "AbCdEfGhIjKlMnOpQrSt_-";
  shell::handle_deep_link(*shell_app_, {"HalvernSession", "--flag", "halvern-session://join/" + sid});
  const auto e = only_event();
  EXPECT_EQ(e.event, kDeepLinkEvent);
  EXPECT_EQ(e.payload_json, R"({"sid":")" + sid + R"("})");
  EXPECT_EQ(app_->pending_deeplink.get(), sid);
}

TEST_F(EventPayloadsTest, LeavingWhileRecordingSendsRecSavedWithWhyLeft) {
  hv::testing::TempDir dir;
  auto rec = recording::recorder_start({.title = "Jam", .sample_rate = 48000, .stems = true},
                                       {dir.path() / "Music", dir.path() / "Videos", &SystemClock::instance()});
  ASSERT_TRUE(rec) << rec.error();
  app_->recorder.set(std::make_shared<recording::RecorderHandle>(std::move(*rec)));
  (void)shell::leave_current_session(*app_);
  const auto e = only_event();
  EXPECT_EQ(e.event, kRecSavedEvent);
  const auto j = nlohmann::json::parse(e.payload_json);
  EXPECT_EQ(j.size(), 3u);
  EXPECT_TRUE(j["dir"].is_string());
  EXPECT_TRUE(j["files"].is_array());
  EXPECT_EQ(j["why"], "left");
}

}  // namespace
}  // namespace hv::ui
