/*
 * Assembles the AppPorts value piece by piece and returns it. Building the ports loads no web
 * view: load_shell only stores a closure, and the GTK back end is loaded when that closure is
 * called.
 */
#include "desktop/app/program_ports.h"

#include <optional>
#include <string_view>

#include "base/env.h"
#include "desktop/commands/program_commands.h"
#include "desktop/shell/x11/x11_ports.h"
#include "desktop/ui/ui_store.h"
#include "platform/audio/portaudio_host.h"
#include "platform/credentials/libsecret_store.h"
#include "platform/keys/x11_key_state.h"
#include "platform/sound_capture/pulse_sound_backend.h"
#include "platform/speech/espeak_synth.h"
#include "platform/webview/gtk_shell.h"

namespace hv::app {

ShellLoader program_shell_loader(bool webkit_automation) {
  // The flag is captured by value because the closure outlives this call; app_data_dir() is read
  // on each load, not here.
  return [webkit_automation] {
    return platform::load_gtk_shell({.storage_dir = app_data_dir() / "webview",
                                     .pages = [](std::string_view path) -> std::optional<std::string> {
                                       auto bytes = ui::ui_store_read(path);
                                       // A page the store lacks gives nullopt, while a stored page
                                       // of zero bytes gives an empty string, so the two stay
                                       // distinct.
                                       if (!bytes) return std::nullopt;
                                       return std::string(bytes->begin(), bytes->end());
                                     },
                                     .automation = webkit_automation,
                                     .close_main_on_signal = true});
  };
}

shell::AppPorts program_ports() {
  shell::AppPorts ports;
  // The default argument leaves WebKit automation off.
  ports.load_shell = program_shell_loader();
  ports.credentials = std::make_shared<platform::LibsecretCredentialStore>();
  ports.audio = platform::portaudio_host();
  ports.keys = platform::x11_key_reader_source();
  shell::add_x11_ports(ports);
  ports.sound = platform::pulse_sound_backend_new({});
  ports.speech = platform::espeak_speech_synth();
  commands::add_program_layers(ports);
  return ports;
}

}  // namespace hv::app
