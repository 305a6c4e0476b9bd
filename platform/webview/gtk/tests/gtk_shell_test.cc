// The WebKitGTK back end, loaded as the program loads it, on a private X
// server and session bus. Each case runs in a child process of this binary
// (GTK holds one display per process): the child serves small test pages,
// whose scripts call the shell and report what they saw through a "report"
// command; the child checks the reports and the calls that reached it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/webview/gtk_shell.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/x11/test_window_process.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The parent side: a private X server (and, for some cases, a compositing
// manager on it), then the case in a child on its own session bus.

struct Display {
  testing::XvfbServer x{"1024x768x24"};
  pid_t compositor = -1;

  explicit Display(bool composited) {
    if (!x.ok() || !composited) return;
    int in = -1, out = -1;
    compositor = testing::start_child({"xcompmgr"}, {{"DISPLAY", x.display()}}, &in, &out);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
  ~Display() {
    if (compositor > 0) {
      ::kill(compositor, SIGTERM);
      int status = 0;
      ::waitpid(compositor, &status, 0);
    }
  }
};

void run_case(const std::string& name, bool composited = false) {
  HV_REQUIRE_TOOLS("Xvfb", "dbus-run-session", "bwrap");
  if (composited) HV_REQUIRE_TOOLS("xcompmgr");
  Display display(composited);
  ASSERT_TRUE(display.x.ok()) << display.x.error();
  testing::TempDir dir;
  for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(dir.path() / sub);
  ::chmod((dir.path() / "run").c_str(), 0700);
  std::vector<std::string> argv = testing::self_test_argv("GtkShellCase.DISABLED_" + name);
  argv.insert(argv.begin(), {"dbus-run-session", "--"});
  const testing::ChildEnd end = testing::run_child(
      argv, {{"DISPLAY", display.x.display()},
             {"HOME", (dir.path() / "home").string()},
             {"XDG_DATA_HOME", (dir.path() / "data").string()},
             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
             {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
             {"HV_CASE_DIR", dir.path().string()},
             {"HV_CASE_COMPOSITED", composited ? "1" : "0"},
             {"NO_AT_BRIDGE", "1"},
             {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

// ---------------------------------------------------------------------------
// The child side.

// Pages served by the shell, by path.
using Pages = std::map<std::string, std::string, std::less<>>;

// A run of the back end: the test pages report through "report"
// {name, value} and end the run with "done"; other commands go to `extra`.
class ShellRun {
 public:
  using Extra = std::function<bool(ShellApp&, CommandCall&, CommandResponder&)>;

  explicit ShellRun(Pages pages) : pages_(std::move(pages)) {}

  // Runs the loop with `windows` until a page calls "done" (or 60 s pass).
  void run(std::vector<WindowConfig> windows, Extra extra = {},
           std::function<Status<std::string>(ShellApp&)> setup = {}) {
    GtkShellOptions options;
    options.storage_dir = fs::path(std::getenv("HV_CASE_DIR")) / "webview";
    options.pages = [this](std::string_view path) -> std::optional<std::string> {
      auto it = pages_.find(path);
      if (it == pages_.end()) return std::nullopt;
      return it->second;
    };
    auto backend = load_gtk_shell(options, HV_WEBVIEW_GTK_MODULE);
    ASSERT_TRUE(backend) << backend.error();
    AppContext context;
    context.csp = "default-src 'self'; script-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
    context.windows = std::move(windows);
    ShellHooks hooks;
    hooks.setup = std::move(setup);
    hooks.commands = [this, extra](ShellApp& app, CommandCall call, CommandResponder reply) {
      calls.push_back(call);
      if (call.command == "report") {
        const Json args = Json::parse(call.args_json, nullptr, false);
        if (args.is_object() && args.contains("name") && args["name"].is_string())
          reports[args["name"].get<std::string>()].push_back(args.value("value", Json()));
        reply(std::string("null"));
        return;
      }
      if (call.command == "done") {
        reply(std::string("null"));
        app.exit(0);
        return;
      }
      if (extra && extra(app, call, reply)) return;
      reply(Unexpected("Command " + call.command + " not allowed by ACL"));
    };
    auto app = (*backend)->build(context, std::move(hooks));
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(100ms);
      if (!ended) {
        timed_out = true;
        app_->exit(99);
      }
    });
    auto code = (*backend)->run(**app, {});
    ended = true;
    watchdog.join();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the pages did not finish";
    app_.reset();
  }

  // The values reported under `name`, in order.
  std::vector<Json> values(const std::string& name) const {
    auto it = reports.find(name);
    return it == reports.end() ? std::vector<Json>{} : it->second;
  }
  Json value(const std::string& name) const {
    auto v = values(name);
    return v.empty() ? Json("(not reported)") : v.front();
  }

  std::map<std::string, std::vector<Json>> reports;
  std::vector<CommandCall> calls;
  bool timed_out = false;

 private:
  Pages pages_;
  std::shared_ptr<ShellApp> app_;
};

WindowConfig main_window(std::string page = "test.html") {
  return WindowConfig{.label = "main", .page = std::move(page), .title = "test", .width = 400, .height = 300};
}

// A page that runs /<name>.js and reports script errors.
[[maybe_unused]] std::string page_html(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><script src=\"/report.js\"></script>"
         "<script src=\"/" + script + "\"></script></head><body><div id=drag data-hv-drag-region "
         "style=\"position:absolute;left:0;top:0;right:0;bottom:0\"></div></body></html>";
}

constexpr const char* kReportJs = R"js(
const report = (name, value) => HVShell.invoke('report', {name, value: value === undefined ? null : value});
window.addEventListener('error', (e) => { report('script error', String(e.message)); });
window.addEventListener('unhandledrejection', (e) => { report('script error', String(e.reason)); });
)js";

// The payload no event may turn into script: quotes, a closing script tag,
// line separators, a backslash and a call that must never run.
const Json kHostile = "\"); HVShell.invoke('pwned'); (\"</script><script>HVShell.invoke('pwned')</script>\u2028\u2029'\\`${1}";

TEST(GtkShellTest, CallsPagesAndEvents) { run_case("Calls"); }

TEST(GtkShellCase, DISABLED_Calls) {
  const std::string js = R"js(
window.inlineRan = false;
(async () => {
  await report('label', HVShell.window.label);
  await report('echo', await HVShell.invoke('echo', {a: 1, s: 'é'}));
  await report('empty args', await HVShell.invoke('echo'));
  try { await HVShell.invoke('fail', {}); } catch (e) { await report('fail', e); }
  try { await HVShell.invoke('join '); } catch (e) { await report('unknown', e); }
  await report('raw', await HVShell.rawInvoke('raw', new Uint8Array([0, 1, 254, 255]), {'X-Fid': 'f1', 'x-offset': '5'}));
  try { await HVShell.invoke('drop'); } catch (e) { await report('drop', e); }
  const nokey = await fetch('hvapp://app/__cmd/echo', {method: 'POST', body: '{}'});
  await report('no key', nokey.status + ' ' + await nokey.text());
  const badkey = await fetch('hvapp://app/__cmd/echo', {method: 'POST', body: '{}', headers: {'x-hv-key': '00'}});
  await report('bad key', badkey.status);
  const nokeyOp = await fetch('hvapp://app/__shell/innerSize', {method: 'POST', body: '{}'});
  await report('no key op', nokeyOp.status);
  const css = await fetch('/style.css');
  await report('css', css.headers.get('content-type') + ' | ' + css.headers.get('content-security-policy'));
  await report('missing', (await fetch('/nope.js')).status);
  await report('outside', (await fetch('/../../etc/passwd')).status);
  await report('inline script ran', window.inlineRan);
  localStorage.setItem('hv.k', 'v');
  await report('storage', localStorage.getItem('hv.k'));
  const seen = [];
  await HVShell.listen('ev', (e) => { seen.push(e.payload); if (seen.length === 3) report('events', seen); });
  const unlisten = await HVShell.listen('ev', (e) => report('second listener', e.payload));
  unlisten();
  await HVShell.invoke('emit_events');
  await HVShell.emit('ev-from-page', {n: 1});
  await report('opened', window.open('https://example.com/') === null);
  location.href = 'https://example.com/';
  setTimeout(async () => {
    await report('location', location.href);
    await HVShell.invoke('done');
  }, 300);
})();
)js";
  ShellRun run({{"/test.html", "<!doctype html><html><head><meta charset=utf-8><script src=\"/report.js\"></script>"
                               "<script src=\"/test.js\"></script><script>window.inlineRan = true;</script>"
                               "</head><body></body></html>"},
                {"/report.js", kReportJs},
                {"/test.js", js},
                {"/style.css", "body{}"}});
  std::atomic<int> pwned{0};
  std::vector<Json> page_events;
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command == "echo") {
      reply(call.args_json);
    } else if (call.command == "fail") {
      reply(Unexpected(std::string("no such session")));
    } else if (call.command == "raw") {
      Json headers = call.headers;
      reply(Json{{"bytes", call.raw ? *call.raw : std::vector<uint8_t>{}}, {"headers", headers}, {"json", call.args_json}}
                .dump());
    } else if (call.command == "drop") {
      // dropped unanswered: the page still hears back
    } else if (call.command == "emit_events") {
      app.emit_all("ev", "\"first\"");
      std::thread([&app] { app.emit_all("ev", kHostile.dump()); }).join();
      app.emit_all("ev", R"({"n":3})");
      reply(std::string("null"));
    } else if (call.command == "pwned") {
      ++pwned;
      reply(std::string("null"));
    } else {
      return false;
    }
    return true;
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("label"), "main");
  EXPECT_EQ(run.value("echo"), (Json{{"a", 1}, {"s", "é"}}));
  EXPECT_EQ(run.value("empty args"), Json::object());
  EXPECT_EQ(run.value("fail"), "no such session");
  EXPECT_EQ(run.value("unknown"), "Command join  not allowed by ACL");
  EXPECT_EQ(run.value("raw"), (Json{{"bytes", {0, 1, 254, 255}}, {"headers", {{"x-fid", "f1"}, {"x-offset", "5"}}}, {"json", ""}}));
  EXPECT_EQ(run.value("drop"), "the command ended without an answer");
  EXPECT_EQ(run.value("no key"), "403 the call carries no invoke key of this run");
  EXPECT_EQ(run.value("bad key"), 403);
  EXPECT_EQ(run.value("no key op"), 403);
  EXPECT_EQ(run.value("css"), "text/css; charset=utf-8 | default-src 'self'; script-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(run.value("missing"), 404);
  EXPECT_EQ(run.value("outside"), 404);
  EXPECT_EQ(run.value("inline script ran"), false);
  EXPECT_EQ(run.value("storage"), "v");
  EXPECT_EQ(run.value("events"), (Json{"first", kHostile, {{"n", 3}}}));
  EXPECT_EQ(run.values("second listener"), std::vector<Json>{});
  EXPECT_EQ(pwned, 0);
  EXPECT_EQ(run.value("opened"), true);
  EXPECT_EQ(run.value("location"), "hvapp://app/test.html");
  for (const CommandCall& c : run.calls) {
    EXPECT_EQ(c.window, "main");
    EXPECT_TRUE(c.own_page);
  }
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(std::getenv("HV_CASE_DIR")) / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace hv::platform
