#include "desktop/commands/program_commands.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "base/check.h"
#include "desktop/bridge/chat_file_commands.h"
#include "desktop/bridge/dispatcher_commands.h"
#include "desktop/bridge/recording_bodies.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/commands/src/service_handlers.h"
#include "desktop/shell/state_reactions.h"
#include "desktop/ui/frame_sink.h"
#include "desktop/ui/state_callback.h"

namespace hv::commands {

void add_program_commands(bridge::Dispatcher& d) {
  bridge::add_dispatcher_commands(d);
  bridge::add_chat_file_commands(d);
  bridge::add_sync_commands(d);
  add_service_handlers(d);
  check_registrations(d);
}

void check_registrations(const bridge::Dispatcher& d) {
  // Before any log exists: the faults go to stderr, then the CHECK names the stop.
  const std::vector<std::string> faults = d.registration_faults();
  for (const std::string& fault : faults) std::fprintf(stderr, "command registration: %s\n", fault.c_str());
  HV_CHECK(faults.empty());
}

void add_program_layers(shell::AppPorts& ports) {
  auto dispatcher = std::make_shared<bridge::Dispatcher>();
  add_program_commands(*dispatcher);
  ports.commands = bridge::command_handler(std::move(dispatcher));
  // The recording-saved watch runs third, after the banner and the share
  // frame and before the control request.
  ports.state_reactions = shell::shell_state_reactions();
  ports.state_reactions.insert(ports.state_reactions.begin() + 2, bridge::rec_saved_watch);
  // A joined session's states go to the windows as "state" events, its pictures to the video channel.
  ports.state_callbacks = [](shell::App& app, std::shared_ptr<platform::ShellApp>) {
    return ui::state_callback(app.shared_from_this());
  };
  ports.frame_sinks = [](shell::App& app) { return ui::frame_sink(app); };
  // The plug-in's session list as the interface writes it: the user and the sessions.
  ports.session_list_body = [](const service::SessionList& list) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& s : list.sessions) sessions.push_back(bridge::session_info_serialize(s));
    return nlohmann::json{{"user", bridge::user_serialize(list.user)}, {"sessions", std::move(sessions)}};
  };
}

}  // namespace hv::commands
