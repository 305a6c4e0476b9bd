// Child processes for tests: running a program with extra environment and
// standard input and collecting its output and end; re-running this test
// binary on a filter (helpers named DISABLED_... run only that way); the
// outside tools a test needs (Xvfb, dbus-run-session, gnome-keyring).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

struct ChildEnd {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string output;  // standard output and error, interleaved
};

using EnvOverrides = std::map<std::string, std::optional<std::string>>;  // nullopt unsets

// Runs `argv` (argv[0] found on PATH) to its end.
ChildEnd run_child(const std::vector<std::string>& argv, const EnvOverrides& env = {}, const std::string& input = {});

// Starts `argv` with its standard input on a pipe (returned in `stdin_fd`)
// and its output on another (`stdout_fd`); the child's pid, or -1.
pid_t start_child(const std::vector<std::string>& argv, const EnvOverrides& env, int* stdin_fd, int* stdout_fd);
// Waits for the child's end, reading what is left of `stdout_fd` (then closed) into `output`.
ChildEnd wait_child(pid_t pid, int stdout_fd);

// This test binary's path.
std::string self_exe();
// The command that runs this binary's tests matching `filter`, disabled ones included.
std::vector<std::string> self_test_argv(const std::string& filter);
// Runs this binary's tests matching `filter` with HOME and the XDG data,
// config and runtime folders made inside `dir`: on a private session bus of
// its own (dbus-run-session), or with no bus to reach.
ChildEnd run_self_on_private_bus(const std::filesystem::path& dir, const std::string& filter, bool with_bus);

// Whether a run of this binary's tests reported `n` passed tests (a filter
// that matches nothing passes too, so callers check the count).
bool passed_tests(const std::string& output, int n);

// The first of `tools` that is not an executable on PATH, or none.
std::optional<std::string> missing_tool(const std::vector<std::string>& tools);
// True under CI ("CI" is "true"), where a test that cannot start a component fails.
bool under_ci();

}  // namespace hv::testing

// Fails (under CI) or skips (elsewhere, with the reason) when a tool is missing.
#define HV_REQUIRE_TOOLS(...)                                                               \
  do {                                                                                      \
    if (auto hv_missing = ::hv::testing::missing_tool({__VA_ARGS__})) {                     \
      if (::hv::testing::under_ci()) FAIL() << "cannot start " << *hv_missing;              \
      GTEST_SKIP() << *hv_missing << " is not installed (./scripts/setup installs it)";    \
    }                                                                                       \
  } while (false)
