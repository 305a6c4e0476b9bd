// HalvernSession: the desktop program. Builds the program's bundle -- the
// platform layers of this machine and the layers above the shell -- and
// hands control to app_main.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/bridge/dispatcher.h"
#include "desktop/bridge/recording_bodies.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/commands/program_commands.h"
#include "desktop/shell/app_main.h"
#include "desktop/shell/state_reactions.h"
#include "desktop/shell/x11/x11_ports.h"
#include "desktop/ui/frame_sink.h"
#include "desktop/ui/state_callback.h"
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
  auto dispatcher = std::make_shared<hv::bridge::Dispatcher>();
  hv::commands::add_program_commands(*dispatcher);
  bundle.commands = hv::bridge::command_handler(std::move(dispatcher));
  // The recording-saved watch runs third, after the banner and the share
  // frame and before the control request.
  bundle.state_reactions = hv::shell::shell_state_reactions();
  bundle.state_reactions.insert(bundle.state_reactions.begin() + 2, hv::bridge::rec_saved_watch);
  // A joined session's states go to the windows as "state" events, its pictures to the video channel.
  bundle.state_callbacks = [](hv::shell::App& app, std::shared_ptr<hv::platform::ShellApp>) {
    return hv::ui::state_callback(app.shared_from_this());
  };
  bundle.frame_sinks = [](hv::shell::App& app) { return hv::ui::frame_sink(app); };
  // The plug-in's session list as the interface writes it: the user and the sessions.
  bundle.session_list_body = [](const hv::service::SessionList& list) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& s : list.sessions) sessions.push_back(hv::bridge::session_info_serialize(s));
    return nlohmann::json{{"user", hv::bridge::user_serialize(list.user)}, {"sessions", std::move(sessions)}};
  };
  const int code = hv::shell::app_main(std::vector<std::string>(argv, argv + argc), std::move(bundle));
  // The program's background threads are never joined: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
