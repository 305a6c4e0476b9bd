/*
 * Runs programs with their standard streams on pipes. start_child spawns and hands the caller the
 * two pipe ends, wait_child drains the output and reaps the process, and run_child joins the two
 * with the input written in between. The self-test helpers build on run_child to run this binary
 * again in folders and on a bus of its own, and the remaining functions read its report or look at
 * the environment.
 */
#include "testing/desktop/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace hv::testing {
namespace {

// Overridden names are left out of the inherited entries first, so none appears twice. With HOME
// set to "/t" and CI to nullopt, the result has one HOME entry and no CI.
std::vector<std::string> merged_env(const EnvOverrides& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged while they are
// used. The null at the end is how the spawn call finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& argv, const EnvOverrides& env, int* stdin_fd, int* stdout_fd) {
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // stay open. If the child held the write end of its own input, it would never see end of file
  // there.
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = merged_env(env);
  auto cargs = c_strings(args);
  auto cenv = c_strings(envs);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  // The parent gives up the child's two ends: an output write end left open here would keep
  // wait_child reading forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return -1;
  }
  *stdin_fd = in[1];
  *stdout_fd = out[0];
  return pid;
}

// Reads to end of file before it waits, since a child blocked on a full pipe would never exit. A
// process that inherited the output and outlives the child delays the end of file. Exit code 3
// leaves `signal` at 0; a kill by signal 9 leaves `exit_code` at -1.
ChildEnd wait_child(pid_t pid, int stdout_fd) {
  ChildEnd end;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(stdout_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.output.append(buf, static_cast<size_t>(n));
  }
  ::close(stdout_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

ChildEnd run_child(const std::vector<std::string>& argv, const EnvOverrides& env, const std::string& input) {
  int in = -1, out = -1;
  const pid_t pid = start_child(argv, env, &in, &out);
  // 127 is what a shell reports for a command it cannot find.
  if (pid < 0) return ChildEnd{.exit_code = 127, .output = "cannot start " + argv.at(0)};
  size_t done = 0;
  // A write may take only part of the input, so `done` tracks what is left. Closing the pipe
  // afterwards gives the child its end of input, even when the input is empty.
  while (done < input.size()) {
    const ssize_t n = ::write(in, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in);
  return wait_child(pid, out);
}

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::vector<std::string> self_test_argv(const std::string& filter) {
  return {self_exe(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter, "--gtest_brief=1"};
}

ChildEnd run_self_on_private_bus(const std::filesystem::path& dir, const std::string& filter, bool with_bus) {
  for (const char* sub : {"home", "data", "config", "run"}) std::filesystem::create_directories(dir / sub);
  ::chmod((dir / "run").c_str(), 0700);
  EnvOverrides env = {{"HOME", (dir / "home").string()},
                      {"XDG_DATA_HOME", (dir / "data").string()},
                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                      {"XDG_RUNTIME_DIR", (dir / "run").string()}};
  std::vector<std::string> argv = self_test_argv(filter);
  if (with_bus) {
    argv.insert(argv.begin(), {"dbus-run-session", "--"});
  } else {
    // Points at a socket name inside `dir` instead of unsetting the variable, since a D-Bus
    // library without an address may look for a bus elsewhere.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
  }
  return run_child(argv, env);
}

// The bracket before the number and the word after it make the match exact: for 2 it seeks "[
// PASSED  ] 2 tests.", which a report of 12 or 20 does not contain.
bool passed_tests(const std::string& output, int n) {
  const std::string line = "[  PASSED  ] " + std::to_string(n) + (n == 1 ? " test." : " tests.");
  return output.find(line) != std::string::npos;
}

std::optional<std::string> missing_tool(const std::vector<std::string>& tools) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (const std::string& tool : tools) {
    bool found = false;
    size_t start = 0;
    // Takes PATH apart at the colons and skips empty pieces: "/a::/b" tries /a and /b. The last
    // piece has no colon after it and ends the loop.
    while (!found && start <= dirs.size()) {
      const size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      found = !dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!found) return tool;
  }
  return std::nullopt;
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace hv::testing
