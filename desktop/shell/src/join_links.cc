/*
 * Carries join requests from the command line to the pages, and the current session across a
 * relaunch. A deep link is both kept in the App and announced as an event, so a page that loads
 * too late for the event can still collect it. For a relaunch the session is written to a file and
 * a forked child waits for this process to end before it starts the program; the new run takes the
 * file once.
 */
#include "desktop/shell/join_links.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace hv::shell {
namespace {

constexpr size_t kMaxRejoinLen = 64 * 1024;

void bring_forward(platform::ShellApp& shell) {
  if (auto main = shell.window("main")) {
    if (main->is_minimized()) (void)main->restore();
    (void)main->set_focus();
  }
}

}  // namespace

void handle_deep_link(platform::ShellApp& shell, const std::vector<std::string>& args) {
  bring_forward(shell);
  const std::string* link = nullptr;
  for (const std::string& a : args) {
    if (a.size() >= kLinkScheme.size() && std::string_view(a).starts_with(kLinkScheme)) {
      // Only the first argument with the scheme counts; if it does not parse, later ones are not
      // tried.
      link = &a;
      break;
    }
  }
  if (!link) return;
  std::optional<std::string> sid = parse_deep_link(*link);
  if (!sid) return;
  log_info(kLogTarget, "deep link: join request");
  // Stored before the event goes out, so a page that reacts by asking for the link finds it.
  if (auto app = shell.state<App>()) app->pending_deeplink.set(*sid);
  shell.emit_all("deep-link", json_compact(nlohmann::json{{"sid", *sid}}));
  bring_forward(shell);
}

void single_instance_callback(platform::ShellApp& shell, const std::vector<std::string>& args) {
  handle_deep_link(shell, args);
}

std::string cmd_take_deeplink(App& app) {
  // Taking empties the slot, so a link is handed out once.
  std::optional<std::string> sid = app.pending_deeplink.take();
  if (!sid) return "null";
  return json_compact(nlohmann::json{{"sid", *sid}});
}

Status<std::string> start_after_exit(const std::filesystem::path& program) {
  // Opened before the fork so that the child inherits it. It refers to this very process, whereas
  // a bare process number could be reused after the exit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (pidfd < 0) return std::string("pidfd_open failed");
  // Everything the child needs is made before the fork: it may only call
  // async-signal-safe functions.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    pollfd p{pidfd, POLLIN, 0};
    // The descriptor becomes readable when the parent ends. The wait has no time limit and starts
    // again after a signal.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(pidfd);
  // Only a failed fork can be reported; a failed exec happens after this process has gone and ends
  // the child with 127.
  if (child < 0) return std::string("fork failed");
  return {};
}

void relaunch_with_rejoin(platform::ShellApp& shell, App& app, bool rejoin, bool share) {
  if (rejoin) {
    app.current_session.with([&](const std::optional<CurrentSession>& current) {
      if (!current) return;
      const std::filesystem::path dir = app_data_dir();
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      std::ofstream out(dir / kRejoinFile, std::ios::binary | std::ios::trunc);
      out << rejoin_json(current->sid, current->title, share, now_unix_ms(*app.ports.clock));
    });
  }
  if (!app.ports.program.empty()) {
    // The child must be started before the exit it waits for. If that fails, the program still
    // exits and just does not come back.
    if (auto started = start_after_exit(app.ports.program); !started.ok())
      log_warn(kLogTarget, "relaunch: {}", started.error());
  }
  shell.exit(0);
}

std::string cmd_take_rejoin(const Clock& clock) {
  const std::filesystem::path path = app_data_dir() / kRejoinFile;
  auto text = read_file(path, kMaxRejoinLen);
  std::error_code ec;
  // Removed before the text is looked at, so an unreadable or outdated file is not met again at
  // the next start.
  std::filesystem::remove(path, ec);
  if (!text) return "null";
  std::optional<Rejoin> r = rejoin_read(*text, now_unix_ms(clock));
  if (!r) return "null";
  nlohmann::ordered_json reply = {{"sid", r->sid}, {"title", r->title}, {"share", r->share}};
  return json_compact(reply);
}

}  // namespace hv::shell
