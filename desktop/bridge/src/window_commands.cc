// Window and desktop commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/join_links.h"
#include "desktop/shell/main_window.h"
#include "desktop/shell/plugin_status.h"
#include "desktop/shell/snap_overlay.h"

namespace hv::bridge {
namespace {

// The window the call came from; the shell names every calling window, so a
// missing one means it closed while its call was on the way.
template <class Body>
BodyResult with_calling_window(const Request& call, Body&& body) {
  // The local shared pointer keeps the window alive until the body returns, although the body sees
  // only a plain reference.
  std::shared_ptr<platform::ShellWindow> window = call.shell().window(call.window());
  if (!window) return BodyResult::error("window not found");
  return body(*window);
}

}  // namespace

void add_window_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("set_mini", app_entry([](shell::App& app, SyncArgs& args, const Request& call) {
                const auto on = args.take<bool>("on");
                // The argument is checked before the window is looked up, so a bad "on" is
                // reported even if the window has closed.
                if (!args.ok()) return BodyResult::none();
                return with_calling_window(call, [&](platform::ShellWindow& w) {
                  return from_status(shell::cmd_set_mini(app, w, on));
                });
              }));
  // This entry takes the request directly because it needs no App, so it also works before there
  // is one. In return it must answer on each path itself.
  d.set_entry("win_ctl", [](Request request) {
    SyncArgs args(request);
    const auto action = args.take<std::string>("action");
    // A true result means the fault has already been answered, so return at once: going on would
    // answer the request twice.
    if (args.fail_if_faulted(request)) return;
    request.answer(from_status(shell::cmd_win_ctl(request.shell(), request.window(), action)));
  });
  d.set_entry("snap_rect", [](Request request) {
    SyncArgs args(request);
    // The four numbers are read as doubles, so fractional positions and sizes are accepted.
    const auto x = args.take<double>("x");
    const auto y = args.take<double>("y");
    const auto w = args.take<double>("w");
    const auto h = args.take<double>("h");
    if (args.fail_if_faulted(request)) return;
    shell::cmd_snap_rect(request.shell(), request.window(), x, y, w, h);
    request.answer(BodyResult::none());
  });
  d.set_entry("glass_state", app_entry([](shell::App& app, SyncArgs&, const Request& call) {
                return with_calling_window(call, [&](platform::ShellWindow& w) {
                  return BodyResult::value(shell::cmd_glass_state(call.shell(), app, w));
                });
              }));
  d.set_entry("set_text_size", app_entry([](shell::App& app, SyncArgs& args, const Request& call) {
                const auto size = args.take<uint32_t>("size");
                if (!args.ok()) return BodyResult::none();
                return with_calling_window(call, [&](platform::ShellWindow& w) {
                  // The body returns either a value for the page or an error text, and both have
                  // to be turned into an answer here.
                  auto set = shell::cmd_set_text_size(app, w, size);
                  return set ? BodyResult::value(*set) : BodyResult::error(set.error());
                });
              }));
  d.set_entry("set_unread", [](Request request) {
    SyncArgs args(request);
    const auto count = args.take<uint32_t>("count");
    if (args.fail_if_faulted(request)) return;
    // The empty answer follows the shell call, so the page hears back only once that call has
    // returned.
    shell::cmd_set_unread(request.shell(), count);
    request.answer(BodyResult::none());
  });
  d.set_entry("notify_user", [](Request request) {
    SyncArgs args(request);
    const auto title = args.take<std::string>("title");
    const auto body = args.take<std::string>("body");
    if (args.fail_if_faulted(request)) return;
    shell::cmd_notify_user(request.shell(), title, body);
    request.answer(BodyResult::none());
  });
  d.set_entry("relaunch_app", [](Request request) {
    std::shared_ptr<shell::App> app = request_app(request);
    // App is looked up before the arguments are read, so without one the page gets this text even
    // if its arguments are bad too.
    if (!app) return request.fail(kAppNotReady);
    SyncArgs args(request);
    // Both flags may be left out, and count as false in the relaunch below.
    const auto rejoin = args.take<std::optional<bool>>("rejoin");
    const auto share = args.take<std::optional<bool>>("share");
    if (args.fail_if_faulted(request)) return;
    // The page hears null before the program starts to end.
    std::shared_ptr<platform::ShellApp> shell = request.shell_ptr();
    // The shell pointer was copied out before this answer, so the relaunch doesn't have to go
    // through a request that is already finished.
    request.answer(BodyResult::none());
    shell::relaunch_with_rejoin(*shell, *app, rejoin.value_or(false), share.value_or(false));
  });
  d.set_entry("app_info", [](Request request) { request.answer(BodyResult::value(shell::cmd_app_info())); });
}

}  // namespace hv::bridge
