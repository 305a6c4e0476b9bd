// Starting programs by argument vector: one that is waited for, with an
// optional time limit, and one that is left to run. Nothing goes through a
// shell, so no argument is ever re-read as a command. [any]
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

struct RunFailure {
  enum class Kind {
    kNotStarted,  // the program could not be started; `text` is the system's
    kTimedOut,    // still running at the limit; it is left running
    kWaitFailed,  // the wait itself failed; `text` is the system's
  };
  Kind kind;
  std::string text;
  pid_t pid = 0;  // kTimedOut: the process left running
};

// Starts argv[0] (an absolute path) with `argv` and waits for it, at most
// `limit` when one is given. `environment` ("NAME=value" entries) replaces
// the caller's environment when given. The result is the exit status, or
// 128 plus the signal number for a process ended by a signal. A process
// still running at the limit is reaped by a later call once it has ended.
Result<int, RunFailure> run_and_wait(const std::vector<std::string>& argv,
                                     const std::optional<std::vector<std::string>>& environment,
                                     std::optional<std::chrono::milliseconds> limit);

// Starts argv[0] with `argv` and the caller's environment without waiting;
// it is no child of ours, so nothing here waits for it. Fails with the
// system's text.
Status<std::string> spawn_detached(const std::vector<std::string>& argv);

// The first executable file named `program` (a bare name) in the folders of
// "PATH"; none when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& program);

}  // namespace hv::platform
