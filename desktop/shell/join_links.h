// Join links from outside and the restart that remembers the session:
// a later start's arguments reaching the running program, the one-shot
// commands through which the interface collects a pending link or a
// remembered session, and the relaunch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/shell/app.h"
#include "desktop/shell/records/join_link.h"

namespace hv::shell {

// A later start's arguments (its program path first), on the main thread:
// brings "main" forward; the first "halvern-session://" argument that is a
// join link becomes the pending link, announced as "deep-link" {"sid"} to
// every window. Anything else only brings the window forward.
void handle_deep_link(platform::ShellApp& shell, const std::vector<std::string>& args);
// The single-instance guard's callback.
void single_instance_callback(platform::ShellApp& shell, const std::vector<std::string>& args);

// Body of `take_deeplink`: {"sid": id} once, then null.
std::string cmd_take_deeplink(App& app);

// Body of `relaunch_app`: with `rejoin` and a current session writes
// "rejoin.json" (compact: sid, title, `share`, now), starts the program
// again once this process has ended, and asks the shell to exit with 0.
void relaunch_with_rejoin(platform::ShellApp& shell, App& app, bool rejoin, bool share);

// Body of `take_rejoin`: reads and deletes "rejoin.json"; {"sid","title","share"}
// for a session left less than 300,000 ms ago, else null.
std::string cmd_take_rejoin(const Clock& clock = SystemClock::instance());

// Starts `program` (no arguments) as a child that first waits, on a process
// descriptor, for this process to end; never a command text. Fails when the
// descriptor or the child cannot be made.
Status<std::string> start_after_exit(const std::filesystem::path& program);

}  // namespace hv::shell
