// Stand-in for the command bridge until it lands: its dispatcher answers
// every command with "unknown command". The program registers it with the
// shell as the command handler; the shell itself never includes the bridge.
#pragma once

#include "platform/webview/shell.h"

namespace hv::bridge {

inline constexpr const char* kUnknownCommand = "unknown command";

void invoke_handler(platform::ShellApp& app, platform::CommandCall call, platform::CommandResponder reply);

}  // namespace hv::bridge
