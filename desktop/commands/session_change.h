// The one lock of the steps that change which session the program is in:
// joining holds it through all its steps, leaving and signing out while they
// leave, so that a leave never runs between a join's steps. It is held
// around App's slot changes, never inside one (App's slot locks come after
// it), and never while waiting for a command's answer.
//
// Threads: [any]; the program has one App, and so one lock.
#pragma once

#include <mutex>

namespace hv::commands {

[[nodiscard]] std::unique_lock<std::mutex> session_change_lock();

}  // namespace hv::commands
