// HalvernSession: the desktop program. Builds the program's bundle -- the
// platform layers of this machine and the layers above the shell -- and
// hands control to app_main.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/program_commands.h"
#include "desktop/shell/app_main.h"
#include "desktop/shell/x11/x11_ports.h"
#include "desktop/ui/ui_store.h"
#include "platform/audio/portaudio_host.h"
#include "platform/credentials/libsecret_store.h"
#include "platform/keys/x11_key_state.h"
#include "base/env.h"
#include "platform/webview/gtk_shell.h"
#include "platform/sound_capture/pulse_sound_backend.h"

int main(int argc, char** argv) {
  hv::shell::AppBundle bundle;
  // The WebKitGTK back end, loaded once the runtime check found WebKitGTK; it
  // serves the stored interface files and nothing else.
  bundle.load_shell = [] {
    return hv::platform::load_gtk_shell({.storage_dir = hv::app_data_dir() / "webview",
                                         .pages = [](std::string_view path) -> std::optional<std::string> {
                                           auto bytes = hv::ui::ui_store_read(path);
                                           if (!bytes) return std::nullopt;
                                           return std::string(bytes->begin(), bytes->end());
                                         },
                                         .close_main_on_signal = true});
  };
  bundle.credentials = std::make_shared<hv::platform::LibsecretCredentialStore>();
  bundle.audio = hv::platform::portaudio_host();
  bundle.keys = hv::platform::x11_key_reader_source();
  hv::shell::add_x11_ports(bundle);
  bundle.sound = hv::platform::pulse_sound_backend_new({});
  hv::commands::add_program_layers(bundle);
  const int code = hv::shell::app_main(std::vector<std::string>(argv, argv + argc), std::move(bundle));
  // The program's background threads are never joined: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
