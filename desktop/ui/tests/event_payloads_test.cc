// The events the core sends to every window, through the headless shell:
// each sender's event name is the table's and its payload is pinned.
#include "desktop/ui/event_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/recording/recorder.h"
#include "desktop/service/calls/chat_save.h"
#include "desktop/shell/join_links.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/snap_overlay.h"
#include "desktop/translate/translate_app.h"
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

  std::vector<platform::EmittedEvent> drained_events() {
    shell_.drain();
    return shell_.events();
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

TEST_F(EventPayloadsTest, ChatDownloadSendsItsProgressAndItsFailure) {
  service::ChatDownloadProgress(*app_->chat, "f1", 10)(10);
  // A download whose partial file cannot be made ends at once.
  hv::testing::TempDir dir;
  app_->chat->downloads.thread_started();
  service::chat_download_thread({.target = dir.path() / "missing" / "a.txt",
                                 .fid = "f2",
                                 .ctx = app_->chat.get(),
                                 .cancel = std::make_shared<std::atomic<bool>>(false),
                                 .size = 10});
  const auto events = drained_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, kChatDownloadEvent);
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json), (nlohmann::json{{"fid", "f1"}, {"got", 10}, {"size", 10}}));
  EXPECT_EQ(events[1].event, kChatDownloadEvent);
  const auto failed = nlohmann::json::parse(events[1].payload_json);
  EXPECT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed["fid"], "f2");
  EXPECT_EQ(failed["code"], "failed");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Could not save into Downloads: "));
}

TEST_F(EventPayloadsTest, TranslationSendsLinesStatusAndPackProgressInFieldOrder) {
  translate::tr_line_emit(app_->translate_app(), {.peer = 3, .seq = 9, .orig = "hello", .orig_lang = "en",
                                                  .text = "privet", .lang = "ru", .fin = true, .via = "device"});
  translate::tr_status_emit(app_->translate_app(),
                            {.engine = "running", .voice = true, .server_peers = {2}, .capable_peers = {2, 3},
                             .asr = "streaming"});
  translate::tr_pack_progress_emit(shell_app_, translate::TrPackFetching{.fetched = 2'500'000, .total = 9'999'999});
  const auto events = drained_events();
  const std::vector<platform::EmittedEvent> want = {
      {std::string(kTrLineEvent),
       R"({"peer":3,"seq":9,"orig":"hello","orig_lang":"en","text":"privet","lang":"ru","fin":true,)"
       R"("via":"device","check":false,"spoken":false,"skipped":false})"},
      {std::string(kTrStatusEvent),
       R"({"engine":"running","voice":true,"strained":false,"server_on":false,"server_peers":[2],)"
       R"("capable_peers":[2,3],"note":"","asr":"streaming","asr_fallback":false})"},
      {std::string(kTrPackEvent), R"({"mb":2,"total_mb":9})"},
  };
  EXPECT_EQ(events, want);
}

}  // namespace
}  // namespace hv::ui
