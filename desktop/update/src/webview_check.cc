/*
 * Decides whether the web view can be used and, if not, offers to install its runtime through an
 * elevated bootstrapper. The two overloads without ports end in the one that holds the logic,
 * which gets the real dialog, elevator and runtime query. The result is true only if that query
 * succeeds, either at once or again after the bootstrapper has exited with 0.
 */
#include "desktop/update/webview_check.h"

#include "base/log.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/src/owned_files.h"
#include "platform/install/web_runtime.h"

namespace hv::update {
namespace {

// The bootstrapper counts only as a plain file of the managed installation:
// it is started with administrator rights.
std::optional<std::filesystem::path> find_bootstrapper(const InstallLayout& layout) {
  auto dir = managed_install_dir(layout);
  if (!dir) return std::nullopt;
  const std::filesystem::path file = *dir / kBootstrapperName;
  if (!owned_and_closed(file, layout.owner, S_IFREG)) return std::nullopt;
  return file;
}

}  // namespace

bool webview2_check(const InstallLayout& layout, const WebviewCheckPorts& ports) {
  if (ports.runtime()) return true;
  log_warn(kSetupLogTarget, "WebView2 Runtime missing");
  // Looked up before the question, but its absence is told only after a yes.
  const auto bootstrapper = find_bootstrapper(layout);
  if (!ports.dialog->ask_yes_no(kDialogCaption, kRuntimeQuestionText, platform::DialogIcon::kWarning)) return false;
  if (!bootstrapper) {
    ports.dialog->tell(kDialogCaption, kNoBootstrapperText, platform::DialogIcon::kInformation);
    return false;
  }
  auto code = run_elevated(*ports.elevator, *bootstrapper, {"/silent", "/install"}, std::nullopt);
  if (code && *code == 0 && ports.runtime()) return true;
  ports.dialog->tell(kDialogCaption, kRuntimeFailedText, platform::DialogIcon::kWarning);
  return false;
}

bool webview2_check() {
  return webview2_check([]() -> Status<std::string> { return {}; });
}

bool webview2_check(const std::function<Status<std::string>()>& load_view) {
  auto dialog = platform::system_dialog();
  auto elevator = platform::pkexec_elevator();
  RuntimeQuery runtime = [&load_view]() -> std::optional<std::string> {
    auto version = platform::web_runtime_version();
    if (!version) return std::nullopt;
    // A runtime that reports a version but cannot load the view counts as missing, so the user is
    // offered the installation then too.
    if (auto loaded = load_view(); !loaded.ok()) {
      log_warn(kSetupLogTarget, "web view: {}", loaded.error());
      return std::nullopt;
    }
    return version;
  };
  return webview2_check(shipped_install_layout(), {runtime, dialog.get(), elevator.get()});
}

}  // namespace hv::update
