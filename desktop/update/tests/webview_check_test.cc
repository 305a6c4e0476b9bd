/*
 * Runs webview2_check against a fixture installation, with a scripted dialog and a fake elevator
 * in place of the real ones. The runtime query is scripted too, except in one test that asks the
 * platform. Results are judged by the return value, the boxes shown in order, and what the
 * elevator was asked to start.
 */
#include "desktop/update/webview_check.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/tests/install_fixture.h"
#include "platform/install/web_runtime.h"
#include "testing/log_capture.h"

namespace hv::update {
namespace {

using platform::DialogIcon;
using testing::FakeElevator;
using testing::InstallFixture;
using testing::ScriptedDialog;
using Box = ScriptedDialog::Box;

const Box kQuestion{"question", "Halvern Session", std::string(kRuntimeQuestionText), DialogIcon::kWarning};
const Box kNoBootstrapper{"message", "Halvern Session", std::string(kNoBootstrapperText), DialogIcon::kInformation};
const Box kFailed{"message", "Halvern Session", std::string(kRuntimeFailedText), DialogIcon::kWarning};

TEST(WebviewCheckTest, EveryBranch) {
  // The query count shows where the check stops: with exit code 1 the runtime is not asked for
  // again, so that case expects 1 query although runtime_after is true.
  const struct {
    const char* name;
    bool runtime_before, answer_yes, bootstrapper;
    uint32_t bootstrapper_code;
    bool runtime_after;
    bool want;
    std::vector<Box> boxes;
    int queries;
  } kCases[] = {
      {"runtime present", true, false, true, 0, true, true, {}, 1},
      {"user says no", false, false, true, 0, true, false, {kQuestion}, 1},
      {"no bootstrapper", false, true, false, 0, true, false, {kQuestion, kNoBootstrapper}, 1},
      {"bootstrapper fails", false, true, true, 1, true, false, {kQuestion, kFailed}, 1},
      {"still missing", false, true, true, 0, false, false, {kQuestion, kFailed}, 2},
      {"installed", false, true, true, 0, true, true, {kQuestion}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InstallFixture fx;
    if (c.bootstrapper) testing::write_text(fx.layout.managed_dir / kBootstrapperName, "boot", 0755);
    auto log = std::make_shared<hv::testing::LogCapture>();
    log_set_sink(log);
    ScriptedDialog dialog(c.answer_yes);
    FakeElevator elevator;
    elevator.answer = [&](const FakeElevator::Call&) {
      return Result<uint32_t, platform::ElevationError>(c.bootstrapper_code);
    };
    int queries = 0;
    // The first call answers with the state before the installation, each later one with the state
    // after it; "still missing" gets none both times.
    auto runtime = [&]() -> std::optional<std::string> {
      ++queries;
      return (queries == 1 ? c.runtime_before : c.runtime_after) ? std::optional<std::string>("2.50.6") : std::nullopt;
    };
    EXPECT_EQ(webview2_check(fx.layout, {runtime, &dialog, &elevator}), c.want);
    // Detaches the capture from the process-wide log before the next case sets its own; the local
    // pointer keeps the captured lines readable below.
    log_set_sink(nullptr);
    EXPECT_EQ(dialog.shown, c.boxes);
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(log->contains(kSetupLogTarget, "WebView2 Runtime missing"), !c.runtime_before);
    // Stays empty when the runtime is present, the user declines or the file is absent.
    if (!elevator.calls.empty()) {
      // The expected folder is canonical, so a symbolic link in the fixture's path must be
      // resolved before the start.
      EXPECT_EQ(elevator.calls[0].program, std::filesystem::canonical(fx.layout.managed_dir) / kBootstrapperName);
      EXPECT_EQ(elevator.calls[0].args, (std::vector<std::string>{"/silent", "/install"}));
      EXPECT_EQ(elevator.calls[0].limit, std::nullopt);
    }
  }
}

TEST(WebviewCheckTest, BootstrapperOnlyFromTheManagedInstallation) {
  InstallFixture fx;
  // Differs from the "installed" case above in the mode, 0777 instead of 0755, and must end like a
  // missing bootstrapper.
  testing::write_text(fx.layout.managed_dir / kBootstrapperName, "boot", 0777);  // writable by anyone
  ScriptedDialog dialog(true);
  FakeElevator elevator;
  auto none = [] { return std::optional<std::string>(); };
  EXPECT_FALSE(webview2_check(fx.layout, {none, &dialog, &elevator}));
  EXPECT_TRUE(elevator.calls.empty());
  EXPECT_EQ(dialog.shown.back(), kNoBootstrapper);
}

TEST(WebviewCheckTest, RealRuntimeQuery) {
  InstallFixture fx;
  ScriptedDialog dialog(false);
  FakeElevator elevator;
  EXPECT_TRUE(webview2_check(fx.layout, {[] { return platform::web_runtime_version(); }, &dialog, &elevator}))
      << "scripts/setup installs " << platform::kWebRuntimeLibrary;
  EXPECT_FALSE(webview2_check(
      fx.layout, {[] { return platform::web_runtime_version("libhv-missing-webkit.so.0"); }, &dialog, &elevator}));
  // The dialog is shared by both calls, so the single question also proves that the first call
  // showed nothing.
  EXPECT_EQ(dialog.shown, std::vector<Box>{kQuestion});
}

TEST(WebviewCheckTest, TextLengths) {
  // Sizes count bytes, including the two line breaks: 93 + 2 + 71 = 166.
  EXPECT_EQ(kRuntimeQuestionText.size(), 166u);
  EXPECT_EQ(kNoBootstrapperText.size(), 111u);
}

}  // namespace
}  // namespace hv::update
