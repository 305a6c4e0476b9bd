// The start-up check for the web view runtime every window needs. When it is
// missing, the user is asked whether to install it with the bootstrapper of
// the managed installation; without a runtime at the end the program must
// stop before any window exists. [main], once, before settings and threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/update/install_layout.h"
#include "platform/install/dialog.h"
#include "platform/install/elevation.h"

namespace hv::update {

inline constexpr const char* kBootstrapperName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::string_view kDialogCaption = "Halvern Session";
inline constexpr std::string_view kRuntimeQuestionText =
    "Halvern Session needs the Microsoft Edge WebView2 Runtime, which is missing on this computer.\n\n"
    "Install it now? (free, from Microsoft, about 2 minutes, needs internet)";
inline constexpr std::string_view kNoBootstrapperText =
    "Please run HalvernSession-Setup again (it installs WebView2), or install \"WebView2 Runtime\" from "
    "microsoft.com.";
inline constexpr std::string_view kRuntimeFailedText =
    "WebView2 could not be installed. Check the internet connection and try again, or run HalvernSession-Setup "
    "again.";

// The installed runtime's version text, or none.
using RuntimeQuery = std::function<std::optional<std::string>()>;

struct WebviewCheckPorts {
  RuntimeQuery runtime;
  platform::DialogPort* dialog;
  platform::Elevator* elevator;  // starts the bootstrapper
};

// True when a runtime is present at the end of the check.
bool webview2_check(const InstallLayout& layout, const WebviewCheckPorts& ports);
// With the shipped layout, the WebKitGTK query, the system dialogs and pkexec.
bool webview2_check();
// The same, counting the runtime as present only once `load_view` (which
// loads the web view's back end) has succeeded too; its failure is logged.
bool webview2_check(const std::function<Status<std::string>()>& load_view);

}  // namespace hv::update
