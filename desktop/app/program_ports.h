// The desktop program's ports: this machine's platform back ends and the
// layers above the shell, in the AppPorts app_main hands to App. The program takes it as
// it is; its local try-out (hv-dev-session) and the tests take the same and
// replace afterwards only what must differ (the loopback network, a null
// audio host, a headless shell). [main], before app_main.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "desktop/shell/app_main.h"
#include "platform/webview/shell.h"

namespace hv::app {

using ShellLoader = std::function<Result<std::shared_ptr<platform::ShellBackend>, std::string>()>;

// The WebKitGTK back end as the program loads it: the stored interface files
// and nothing else, the main window closed on SIGINT and SIGTERM.
// `webkit_automation`: WebKit automation allowed, for WebKitWebDriver.
ShellLoader program_shell_loader(bool webkit_automation = false);

// The ports: the shell loader above, libsecret credentials, PortAudio, the
// X11 key state, injectors, capture and pointer (capture and pointer only when
// the display answers), PulseAudio sound capture, espeak-ng speech, and the
// command bridge, state reactions, state events, pictures and session list
// of desktop/commands. The network is the shipped one.
shell::AppPorts program_ports();

}  // namespace hv::app
