/*
 * Starts a private pulseaudio process whose socket lies in a temporary folder, and blocks in the
 * constructor until the daemon answers a client or is given up. Failure is kept in error_ rather
 * than thrown. The daemon and the pactl calls share the environment from child_env(), which keeps
 * them on this folder and socket.
 */
#include "testing/desktop/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

extern char** environ;

namespace hv::testing {
namespace {

constexpr int kReadyTries = 50;
constexpr int kTryWaitMs = 200;

}  // namespace

PulseServer::PulseServer() {
  const std::string dir = dir_.path().string();
  server_ = "unix:" + dir + "/native";
  // The watch exists before the daemon starts, so the creation of the socket cannot slip by
  // unseen.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) ::inotify_add_watch(watch, dir.c_str(), IN_CREATE);

  std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                                    "-L", "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1",
                                    "-L", "module-null-sink sink_name=hv_null rate=48000 channels=2"};
  const EnvOverrides overrides = child_env();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Inherited entries that child_env() sets are left out, as a name listed twice could resolve
    // to the old value.
    if (!overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + *value);
  // These arrays point into the strings of args and env, which must not change until the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The daemon's warnings (it runs as root here) go nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) {
    error_ = "pulseaudio cannot be started";
    if (watch >= 0) ::close(watch);
    return;
  }
  // Each try waits for a change in the folder (the socket appearing) or a
  // short bound, then asks the server; a daemon that died ends the wait.
  bool ready = false;
  // With no folder events the waits add up to 50 x 200 ms = 10 s. Without a watch, poll ignores
  // the negative descriptor and simply sleeps for its bound.
  for (int i = 0; i < kReadyTries && !ready; ++i) {
    if (std::filesystem::exists(dir + "/native")) {
      ready = run_child({"pactl", "info"}, child_env()).exit_code == 0;
      if (ready) break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped, so its number may be reused; -1 keeps the destructor from
      // signalling it.
      pid_ = -1;
      break;
    }
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, kTryWaitMs) > 0) {
      char buf[4096];
      // Empties the non-blocking queue; leftover events would make the next poll return at once
      // and burn through the tries.
      while (::read(watch, buf, sizeof buf) > 0) {
      }
    }
  }
  if (watch >= 0) ::close(watch);
  if (!ready) {
    error_ = "pulseaudio did not answer";
  } else if (run_child({"pactl", "suspend-sink", "hv_null", "1"}, child_env()).exit_code != 0) {
    error_ = "the null sink cannot be suspended";
  }
}

bool PulseServer::run_sink() { return run_child({"pactl", "suspend-sink", "hv_null", "0"}, child_env()).exit_code == 0; }

PulseServer::~PulseServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

EnvOverrides PulseServer::child_env() const {
  const std::string dir = dir_.path().string();
  return {{"PULSE_SERVER", server_}, {"HOME", dir}, {"XDG_RUNTIME_DIR", dir}};
}

}  // namespace hv::testing
