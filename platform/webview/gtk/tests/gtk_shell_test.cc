// The WebKitGTK back end, loaded as the program loads it, on a private X
// server and session bus. Each case runs in a child process of this binary
// (GTK holds one display per process): the child serves small test pages,
// whose scripts call the shell and report what they saw through a "report"
// command; the child checks the reports and the calls that reached it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/webview/gtk_shell.h"
#include "platform/webview/video_channel.h"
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

void run_case(const std::string& name, bool composited = false,
              const testing::EnvOverrides& extra_env = {}) {
  HV_REQUIRE_TOOLS("Xvfb", "dbus-run-session", "bwrap");
  if (composited) HV_REQUIRE_TOOLS("xcompmgr");
  Display display(composited);
  ASSERT_TRUE(display.x.ok()) << display.x.error();
  testing::TempDir dir;
  for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(dir.path() / sub);
  ::chmod((dir.path() / "run").c_str(), 0700);
  std::vector<std::string> argv = testing::self_test_argv("GtkShellCase.DISABLED_" + name);
  argv.insert(argv.begin(), {"dbus-run-session", "--"});
  testing::EnvOverrides env = {{"DISPLAY", display.x.display()},
                                {"HOME", (dir.path() / "home").string()},
                                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                                {"HV_CASE_DIR", dir.path().string()},
                                {"HV_CASE_COMPOSITED", composited ? "1" : "0"},
                                {"NO_AT_BRIDGE", "1"},
                                {"LSAN_OPTIONS", std::string("use_tls=0:suppressions=") + HV_LSAN_SUPPRESSIONS},
                                {"WAYLAND_DISPLAY", std::nullopt}};
  for (const auto& [name_of, value] : extra_env) env[name_of] = value;
  const testing::ChildEnd end = testing::run_child(argv, env);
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
  // Called on the main thread with each report.
  std::function<void(ShellApp&, const std::string&, const Json&)> on_report;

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
    // Alone in a folder of its own, the module finds no web-process extension beside it.
    fs::path module = HV_WEBVIEW_GTK_MODULE;
    if (const char* alone = std::getenv("HV_CASE_MODULE_ALONE"); alone && std::string(alone) == "1") {
      const fs::path dir = fs::path(std::getenv("HV_CASE_DIR")) / "module";
      fs::create_directories(dir);
      fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
      module = dir / module.filename();
    }
    auto backend = load_gtk_shell(options, module);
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
        if (args.is_object() && args.contains("name") && args["name"].is_string()) {
          const std::string name = args["name"].get<std::string>();
          reports[name].push_back(args.value("value", Json()));
          if (on_report) on_report(app, name, reports[name].back());
        }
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

// FNV-1a of `bytes`: a digest that changes when a byte is lost, added or moved.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(GtkShellTest, CallsPagesAndEvents) { run_case("Calls"); }

TEST(GtkShellCase, DISABLED_Calls) {
  const std::string js = R"js(
window.inlineRan = false;
(async () => {
  await report('label', HVShell.window.label);
  await report('echo', await HVShell.invoke('echo', {a: 1, s: 'é'}));
  await report('empty args', await HVShell.invoke('echo'));
  try { await HVShell.invoke('fail', {}); } catch (e) { await report('fail', String(e)); await report('fail kind', e.kind); }
  try { await HVShell.invoke('join '); } catch (e) { await report('unknown', String(e)); }
  await report('raw', await HVShell.rawInvoke('raw', new Uint8Array([0, 1, 254, 255]), {'X-Fid': 'f1', 'x-offset': '5'}));
  // Larger than one piece of the body's read: its pieces come whole and in order.
  const big = new Uint8Array(600000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7 + (i >> 12)) & 255;
  await report('big raw', await HVShell.rawInvoke('raw_digest', big, {}));
  try { await HVShell.invoke('drop'); } catch (e) { await report('drop', String(e)); }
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
      reply(Unexpected(FailureText("no such session", ErrorKind::kNoSession)));
    } else if (call.command == "raw") {
      Json headers = call.headers;
      reply(Json{{"bytes", call.raw ? *call.raw : std::vector<uint8_t>{}}, {"headers", headers}, {"json", call.args_json}}
                .dump());
    } else if (call.command == "raw_digest") {
      reply(Json{{"len", call.raw ? call.raw->size() : 0}, {"fnv", std::to_string(fnv1a(call.raw.value_or(std::vector<uint8_t>{})))}}.dump());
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
  EXPECT_EQ(run.value("fail kind"), "no_session");
  EXPECT_EQ(run.value("unknown"), "Command join  not allowed by ACL");
  EXPECT_EQ(run.value("raw"), (Json{{"bytes", {0, 1, 254, 255}}, {"headers", {{"x-fid", "f1"}, {"x-offset", "5"}}}, {"json", ""}}));
  std::vector<uint8_t> big(600000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + (i >> 12));
  EXPECT_EQ(run.value("big raw"), (Json{{"len", big.size()}, {"fnv", std::to_string(fnv1a(big))}}));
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

// The processes below this one whose name begins with `name`.
std::vector<pid_t> descendants_named(const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string d = e.path().filename().string();
    if (d.empty() || d.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(d);
    comm[pid] = line.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(line.c_str() + close + 4);  // ") S <ppid>"
  }
  std::vector<pid_t> out;
  for (const auto& [pid, name_of] : comm) {
    if (!name_of.starts_with(name)) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent[p])
      if (p == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// The web processes `pids` held stopped while this lives, so that their
// pages take nothing out of the ring meanwhile.
class HeldWebProcesses {
 public:
  explicit HeldWebProcesses(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (pid_t p : pids_) ::kill(p, SIGSTOP);
    for (pid_t p : pids_)
      for (int i = 0; i < 500 && !stopped(p); ++i) std::this_thread::sleep_for(10ms);
  }
  ~HeldWebProcesses() {
    for (pid_t p : pids_) ::kill(p, SIGCONT);
  }
  HeldWebProcesses(const HeldWebProcesses&) = delete;
  HeldWebProcesses& operator=(const HeldWebProcesses&) = delete;

  // Whether every one of them (at least one) has stopped.
  bool held() const { return !pids_.empty() && std::all_of(pids_.begin(), pids_.end(), stopped); }

 private:
  static bool stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
  }

  const std::vector<pid_t> pids_;
};

std::vector<pid_t> web_processes() { return descendants_named("WebKitWebProces"); }

// The channel a "video_channel" call names; none (and the call answered with an error) when it is not open.
std::shared_ptr<VideoChannel> channel_of_call(ShellApp& app, const CommandCall& call, CommandResponder& reply) {
  const Json args = Json::parse(call.args_json, nullptr, false);
  auto channel = args.is_object() ? app.channel(args.value("channel", uint64_t{0})) : nullptr;
  if (!channel) reply(Unexpected(std::string("no channel")));
  return channel;
}

TEST(GtkShellTest, ChannelKeepsOrderAndFailsWhenFull) { run_case("Channel"); }
// Without the web-process extension every message goes through the stream.
TEST(GtkShellTest, ChannelWithoutTheExtensionKeepsOrderAndFailsWhenFull) {
  run_case("Channel", false, {{"HV_CASE_MODULE_ALONE", "1"}});
}

TEST(GtkShellCase, DISABLED_Channel) {
  const std::string js = R"js(
(async () => {
  const ch = new HVShell.Channel();
  const got = [];
  let sent = -1;
  let after = null;
  let finished = false;
  const check = async () => {
    if (finished || got.length !== sent) return;
    finished = true;
    await report('messages', got);
    const next = new Promise((resolve) => { after = resolve; });
    await report('sent again', await HVShell.invoke('send_more'));
    await report('after', await next);
    await report('extension', typeof window.__hvRingTake === 'function');
    await HVShell.invoke('done');
  };
  ch.onmessage = (buf) => {
    const b = new Uint8Array(buf);
    const seen = [b.length, b.length ? b[0] : -1, b.length ? b[b.length - 1] : -1];
    if (after) { after(seen); return; }
    got.push(seen);
    check();
  };
  await HVShell.listen('sent', (e) => { sent = e.payload; check(); });
  await HVShell.invoke('video_channel', {channel: ch, softwareDecode: false});
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", js}});
  std::shared_ptr<VideoChannel> channel;
  std::vector<Json> accepted;
  std::thread sender;
  bool held = false;
  auto message = [](size_t len, uint8_t mark) {
    std::vector<uint8_t> m(len, 9);
    if (len) m.front() = m.back() = mark;
    return m;
  };
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command == "video_channel") {
      channel = channel_of_call(app, call, reply);
      if (!channel) return true;
      reply(std::string("null"));
      // Made first, then pushed at once while the page's web process is held:
      // far faster than the page drains, so the queue (or the ring) fills.
      sender = std::thread([&, app = app.shared_from_this()] {
        std::vector<std::vector<uint8_t>> all;
        for (size_t len : {size_t{0}, size_t{1}, size_t{5}, size_t{70000}}) all.push_back(message(len, uint8_t(all.size())));
        for (int i = 0; i < 40; ++i) all.push_back(message(size_t{3} << 20, uint8_t(all.size())));
        {
          HeldWebProcesses hold(web_processes());
          held = hold.held();
          for (size_t i = 0; i < all.size(); ++i) {
            const size_t len = all[i].size();
            if (channel->send(std::move(all[i]))) accepted.push_back(len == 0 ? Json{0, -1, -1} : Json{len, i, i});
          }
        }
        app->emit_all("sent", std::to_string(accepted.size()));
      });
    } else if (call.command == "send_more") {
      reply(Json(channel && channel->send({200, 1, 201})).dump());
    } else {
      return false;
    }
    return true;
  });
  if (sender.joinable()) sender.join();
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("messages"), Json(accepted)) << "every accepted message, whole and in order";
  EXPECT_GT(accepted.size(), 4u);
  EXPECT_LT(accepted.size(), 44u) << "a full queue fails the send";
  EXPECT_EQ(run.value("sent again"), true) << "the channel stays usable";
  EXPECT_EQ(run.value("after"), (Json{3, 200, 201}));
  EXPECT_TRUE(held) << "the page's web process was held while the messages were sent";
  const char* alone = std::getenv("HV_CASE_MODULE_ALONE");
  EXPECT_EQ(run.value("extension"), !(alone && std::string(alone) == "1"));
}

// What the ring's test pages share: a digest of a message's bytes, and a
// wait for one of the extension's functions (the ring comes shortly after
// the page starts).
const std::string kRingPageJs = R"js(
const digest = (b) => {
  let h = 0;
  for (let i = 0; i < b.length; i++) h = (Math.imul(h, 31) + b[i]) >>> 0;
  return h;
};
const untilInstalled = async (name) => {
  for (let i = 0; i < 500 && typeof window[name] !== 'function'; i++) await new Promise((r) => setTimeout(r, 20));
};
)js";

// Milliseconds since the epoch, the clock the page's Date.now() counts.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A message's bytes, `mark` making them its own, and what a page reports of
// it: its length and kRingPageJs's digest.
struct RingMessage {
  std::vector<uint8_t> bytes;
  Json seen;
};
RingMessage ring_message(size_t len, size_t mark) {
  RingMessage m{std::vector<uint8_t>(len), {}};
  uint32_t h = 0;
  for (size_t i = 0; i < len; ++i) {
    m.bytes[i] = static_cast<uint8_t>(i * 7 + mark);
    h = h * 31 + m.bytes[i];
  }
  m.seen = Json{len, h};
  return m;
}

// Large messages go through the shared ring that the web-process extension
// maps: whole, in order with the small ones around them, and a message that
// finds every slot in use fails to send. The page's web process is held
// while they are sent, so the page takes nothing out before the last.
TEST(GtkShellTest, ChannelRingCarriesLargeMessagesInOrder) { run_case("ChannelRing"); }

TEST(GtkShellCase, DISABLED_ChannelRing) {
  const std::string js = R"js(
(async () => {
  await untilInstalled('__hvRingTake');
  await report('ring', typeof window.__hvRingTake === 'function');
  await report('take without the key', window.__hvRingTake && window.__hvRingTake('', 0, 1, 65536));
  const ch = new HVShell.Channel();
  const got = [];
  let sent = -1;
  let after = null;
  ch.onmessage = (buf) => {
    const b = new Uint8Array(buf);
    const seen = [b.length, digest(b)];
    if (after) { after(seen); return; }
    got.push(seen);
    if (got.length === sent) finish();
  };
  const finish = async () => {
    await report('messages', got);
    const next = new Promise((resolve) => { after = resolve; });
    await report('sent again', await HVShell.invoke('send_more'));
    await report('after', await next);
    await HVShell.invoke('done');
  };
  sent = await HVShell.invoke('video_channel', {channel: ch});
  if (got.length === sent) finish();
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", kRingPageJs + js}});
  std::shared_ptr<VideoChannel> channel;
  constexpr size_t kPicture = size_t{1920} * 1080 * 4;
  constexpr size_t kSlot = size_t{8} << 20;  // the ring's slot; four of them
  std::vector<Json> accepted;
  std::vector<bool> took;
  bool held = false;
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command == "video_channel") {
      channel = channel_of_call(app, call, reply);
      if (!channel) return true;
      // Four large ones fill the ring; the fifth finds no slot; one over a slot goes through the stream.
      const size_t lens[] = {5, 64 << 10, 0, kPicture, 3 << 20, 100, kSlot, kPicture, 7, kSlot + 1, 64 << 10, 1};
      HeldWebProcesses hold(web_processes());
      held = hold.held();
      for (size_t i = 0; i < std::size(lens); ++i) {
        RingMessage m = ring_message(lens[i], i * 13);
        took.push_back(channel->send(std::move(m.bytes)));
        if (took.back()) accepted.push_back(m.seen);
      }
      reply(std::to_string(accepted.size()));
    } else if (call.command == "send_more") {
      RingMessage m = ring_message(kPicture, 200 * 13);
      accepted.push_back(m.seen);
      reply(Json(channel && channel->send(std::move(m.bytes))).dump());
    } else {
      return false;
    }
    return true;
  });
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("ring"), true) << "the extension gave the page the ring";
  EXPECT_EQ(run.value("take without the key"), Json()) << "a take without the run's key gets nothing";
  EXPECT_TRUE(held) << "the page's web process was held while the messages were sent";
  EXPECT_EQ(took, (std::vector<bool>{true, true, true, true, true, true, true, false, true, true, false, true}))
      << "a large message finds no free slot once four are in use";
  ASSERT_FALSE(accepted.empty());
  const Json last = accepted.back();
  accepted.pop_back();
  EXPECT_EQ(run.value("messages"), Json(accepted)) << "every accepted message, whole and in order";
  EXPECT_EQ(run.value("sent again"), true) << "the slots come back once the page has taken them";
  EXPECT_EQ(run.value("after"), last);
}

// Each large message comes in a buffer of its own that the page keeps and may
// change, though the extension makes the next one ahead while the page is
// idle: one message after another of the same length, then of another
// length, and after a reload a buffer of the new document.
TEST(GtkShellTest, ChannelRingBuffersAreThePagesOwn) { run_case("ChannelRingBuffers"); }

TEST(GtkShellCase, DISABLED_ChannelRingBuffers) {
  const std::string js = R"js(
(async () => {
  await untilInstalled('__hvRingTake');
  const phase = await HVShell.invoke('phase');
  const ch = new HVShell.Channel();
  const kept = [];
  const seen = [];
  let arrived = null;
  ch.onmessage = (buf) => {
    const b = new Uint8Array(buf);
    seen.push([b.length, digest(b), buf instanceof ArrayBuffer, !kept.includes(buf)]);
    kept.push(buf);
    b.fill(0xff);
    arrived();
  };
  const count = await HVShell.invoke('video_channel', {channel: ch});
  for (let i = 0; i < count; i++) {
    const got = new Promise((resolve) => { arrived = resolve; });
    await HVShell.invoke('send_next');
    await got;
    // Idle time, in which the next buffer is made.
    await new Promise((r) => setTimeout(r, 50));
  }
  await report('phase ' + phase, seen);
  if (phase === 0) location.reload();
  else await HVShell.invoke('done');
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", kRingPageJs + js}});
  constexpr size_t kPicture = size_t{1920} * 1080 * 4;
  const std::vector<std::vector<size_t>> lens = {{kPicture, kPicture, kPicture, 3 << 20, 3 << 20, kPicture}, {kPicture}};
  std::vector<Json> expected(lens.size());
  int phase = -1;
  size_t next = 0;
  std::shared_ptr<VideoChannel> channel;
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command == "phase") {
      ++phase;
      next = 0;
      reply(std::to_string(phase));
    } else if (call.command == "video_channel") {
      channel = channel_of_call(app, call, reply);
      if (channel) reply(std::to_string(lens.at(phase).size()));
    } else if (call.command == "send_next") {
      RingMessage m = ring_message(lens.at(phase).at(next), (next + 1) * 13 + phase * 5);
      expected[phase].push_back(Json{m.seen[0], m.seen[1], true, true});
      ++next;
      reply(Json(channel->send(std::move(m.bytes))).dump());
    } else {
      return false;
    }
    return true;
  });
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("phase 0"), Json(expected[0])) << "whole, in new buffers that the page's changes do not reach";
  EXPECT_EQ(run.value("phase 1"), Json(expected[1])) << "after a reload, a buffer of the new document";
}

// A large message's wake hands it to the page without its descriptor: the
// shell's main thread, which feeds the stream, is held after the sends, and
// the large messages arrive meanwhile. A small message and the large ones
// after it wait for the stream; all come whole, once and in order, and the
// promise reactions that onmessage queues run at once.
TEST(GtkShellTest, ChannelWakeHandsLargeMessagesOverAheadOfTheStream) { run_case("ChannelWake"); }

TEST(GtkShellCase, DISABLED_ChannelWake) {
  const std::string js = R"js(
(async () => {
  await untilInstalled('__hvRingWatch');
  await report('watch', typeof window.__hvRingWatch === 'function');
  await report('watch without the key', window.__hvRingWatch && window.__hvRingWatch('', 1, () => {}));
  const ch = new HVShell.Channel();
  const got = [], arrived = [], reacted = [];
  let sent = -1;
  const finish = async () => {
    await report('messages', got);
    await report('arrived', arrived);
    await report('reacted', reacted);
    await HVShell.invoke('done');
  };
  ch.onmessage = (buf) => {
    arrived.push(Date.now());
    const n = got.length;
    Promise.resolve().then(() => { reacted[n] = Date.now(); });
    const b = new Uint8Array(buf);
    got.push([b.length, digest(b)]);
    if (got.length === sent) finish();
  };
  sent = await HVShell.invoke('video_channel', {channel: ch});
  if (got.length === sent) finish();
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", kRingPageJs + js}});
  constexpr size_t kPicture = size_t{1920} * 1080 * 4;
  std::vector<Json> accepted;
  double released_ms = 0;
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command != "video_channel") return false;
    std::shared_ptr<VideoChannel> channel = channel_of_call(app, call, reply);
    if (!channel) return true;
    const size_t lens[] = {kPicture, 3 << 20, 100, kPicture, 64 << 10, 1};
    for (size_t i = 0; i < std::size(lens); ++i) {
      RingMessage m = ring_message(lens[i], i * 13);
      if (channel->send(std::move(m.bytes))) accepted.push_back(m.seen);
    }
    // The stream is read on this thread: held here, it passes the first
    // message's bytes at most (a read that was waiting before the sends).
    std::this_thread::sleep_for(1500ms);
    released_ms = std::floor(wall_ms());
    reply(std::to_string(accepted.size()));
    return true;
  });
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("watch"), true);
  EXPECT_EQ(run.value("watch without the key"), Json()) << "a watch without the run's key gets nothing";
  EXPECT_EQ(accepted.size(), 6u);
  EXPECT_EQ(run.value("messages"), Json(accepted)) << "every message, whole, once and in order";
  const std::vector<double> arrived = run.value("arrived").get<std::vector<double>>();
  const std::vector<double> reacted = run.value("reacted").get<std::vector<double>>();
  ASSERT_EQ(arrived.size(), 6u);
  ASSERT_EQ(reacted.size(), 6u);
  EXPECT_LT(arrived[1], released_ms) << "the second large message came without the stream";
  EXPECT_LT(reacted[1], released_ms) << "its promise reaction ran without waiting for the stream";
  EXPECT_GE(arrived[2], released_ms) << "the small message came through the stream, once it was let go";
  for (size_t i = 3; i < arrived.size(); ++i) EXPECT_GE(arrived[i], arrived[2]) << i;
}

// A process woken for its page's channel takes only that channel's messages
// out of the ring: the other window's message stays in its slot while that
// window's web process is held, and reaches it once it runs again.
TEST(GtkShellTest, ChannelWakeTakesOnlyItsOwnPagesMessages) { run_case("ChannelWakeOwn"); }

TEST(GtkShellCase, DISABLED_ChannelWakeOwn) {
  const std::string js = R"js(
(async () => {
  await untilInstalled('__hvRingWatch');
  const ch = new HVShell.Channel();
  ch.onmessage = (buf) => { report('got ' + HVShell.window.label, [buf.byteLength, digest(new Uint8Array(buf))]); };
  await HVShell.invoke('video_channel', {channel: ch});
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", kRingPageJs + js}});
  std::map<std::string, std::shared_ptr<VideoChannel>> channels;
  std::vector<pid_t> main_processes;
  std::unique_ptr<HeldWebProcesses> hold;
  bool held = false;
  std::map<std::string, Json> sent;
  run.on_report = [&](ShellApp& app, const std::string& name, const Json&) {
    if (name == "got other") hold.reset();  // the main window's page runs again
    if (name == "got main") app.exit(0);
  };
  run.run({main_window()}, [&](ShellApp& app, CommandCall& call, CommandResponder& reply) {
    if (call.command != "video_channel") return false;
    std::shared_ptr<VideoChannel> channel = channel_of_call(app, call, reply);
    if (!channel) return true;
    reply(std::string("null"));
    channels[call.window] = channel;
    if (call.window == "main") {
      // Before the other window is made: these processes are the main window's alone.
      main_processes = web_processes();
      WindowSpec other;
      other.label = "other", other.page = "test.html", other.title = "other", other.width = 300, other.height = 200;
      EXPECT_TRUE(app.create_window(other));
      return true;
    }
    hold = std::make_unique<HeldWebProcesses>(main_processes);
    held = hold->held() && web_processes().size() > main_processes.size();
    RingMessage for_main = ring_message(size_t{1920} * 1080 * 4, 1), for_other = ring_message(size_t{3} << 20, 2);
    // The main window's message waits in its slot while the other's wakes the other process.
    if (channels["main"]->send(std::move(for_main.bytes))) sent["main"] = for_main.seen;
    if (channels["other"]->send(std::move(for_other.bytes))) sent["other"] = for_other.seen;
    return true;
  });
  hold.reset();
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_TRUE(held) << "the main window's web process alone was held";
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(run.values("got other"), std::vector<Json>{sent["other"]}) << "its own message, and no other";
  EXPECT_EQ(run.values("got main"), std::vector<Json>{sent["main"]}) << "left in the ring for its own page";
}

// ---------------------------------------------------------------------------
// Helper windows on the X server: their operations and grants, click-through,
// and what shows through a transparent window with and without a compositor.

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~XConnection() { xcb_disconnect(c); }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

  // The top-level window whose WM_NAME is `title`, or 0.
  xcb_window_t find(const std::string& title) const {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      if (p && std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) == title)
        found = kids[i];
      std::free(p);
    }
    std::free(tree);
    return found;
  }

  // The number of shape rectangles of `kind` and the area they cover.
  std::pair<int, int64_t> shape(xcb_window_t w, xcb_shape_kind_t kind) const {
    xcb_shape_get_rectangles_reply_t* r = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, kind), nullptr);
    if (!r) return {-1, 0};
    const int n = xcb_shape_get_rectangles_rectangles_length(r);
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
    int64_t area = 0;
    for (int i = 0; i < n; ++i) area += int64_t(rects[i].width) * rects[i].height;
    std::free(r);
    return {n, area};
  }

  // The screen's pixel at (x, y) as 0xRRGGBB.
  uint32_t pixel(int16_t x, int16_t y) const {
    xcb_get_image_reply_t* img =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), x, y, 1, 1, ~0u), nullptr);
    if (!img) return 0xffffffff;
    uint32_t v = 0;
    std::memcpy(&v, xcb_get_image_data(img), std::min<int>(4, xcb_get_image_data_length(img)));
    std::free(img);
    return v & 0xffffff;
  }
};

// Waits (up to 20 s) until `done` holds, reading the X server again each time.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(GtkShellTest, HelperWindowsWithoutCompositor) { run_case("Helpers"); }
TEST(GtkShellTest, HelperWindowsUnderCompositor) { run_case("Helpers", true); }

TEST(GtkShellCase, DISABLED_Helpers) {
  const bool composited = std::string(std::getenv("HV_CASE_COMPOSITED")) == "1";
  const std::string frame_js = R"js(
(async () => {
  const w = HVShell.window;
  await report('frame label', w.label);
  await report('frame size', await w.innerSize());
  await report('frame position', await w.outerPosition());
  await report('frame scale', await w.scaleFactor());
  await report('frame monitors', await w.availableMonitors());
  await report('frame monitor', await w.currentMonitor());
  await report('frame cursor', typeof (await w.cursorPosition()).x);
  await report('frame shows through', await w.isTransparent());
  try { await w.setFullscreen(true); } catch (e) { await report('frame fullscreen', String(e)); }
  await report('frame ready', true);
})();
)js";
  const std::string edge_js = R"js(
(async () => {
  try { await HVShell.window.innerSize(); } catch (e) { await report('edge op', String(e)); }
  try { await HVShell.emit('x', 1); } catch (e) { await report('edge emit', String(e)); }
  await report('edge ready', true);
})();
)js";
  const std::string banner_js = R"js(
HVShell.listen('to-banner', async (e) => {
  await report('banner heard', e.payload);
  await HVShell.window.setPosition({x: 120, y: 430});
  await HVShell.window.setSize({width: 220, height: 70});
  await report('banner moved', true);
});
HVShell.window.isTransparent().then((v) => report('banner shows through', v)).then(() => report('banner ready', true));
)js";
  const std::string main_js = R"js(
HVShell.listen('go', async () => {
  try { await HVShell.emitTo('nowhere', 'x', 1); } catch (e) { await report('emit nowhere', String(e)); }
  await HVShell.emitTo('control-banner', 'to-banner', {hi: 1});
});
report('main ready', true);
)js";
  const std::string frame_page = "<!doctype html><html><head><meta charset=utf-8><script src=\"/report.js\"></script>"
                                 "<script src=\"/frame.js\"></script></head><body style=\"margin:0;background:transparent\">"
                                 "<div style=\"position:fixed;inset:0;border:2px solid #ffffff\"></div></body></html>";
  ShellRun run({{"/test.html", page_html("main.js")},
                {"/frame.html", frame_page},
                {"/edge.html", page_html("edge.js")},
                {"/banner.html", page_html("banner.js")},
                {"/report.js", kReportJs},
                {"/main.js", main_js},
                {"/frame.js", frame_js},
                {"/edge.js", edge_js},
                {"/banner.js", banner_js}});

  // A red window below the frame and a window below the edge that prints the clicks it gets.
  const std::string display = std::getenv("DISPLAY");
  testing::TestWindow below_frame(display, {"--title", "below-frame", "--geometry", "300x200+450+50", "--colour", "ff0000"});
  testing::TestWindow below_edge(display, {"--title", "below-edge", "--geometry", "300x200+450+400"});
  ASSERT_NE(below_frame.id(), 0);
  ASSERT_NE(below_edge.id(), 0);

  auto helper = [](std::string label, std::string page, std::string title, double x, double y, double border) {
    WindowSpec s;
    s.label = std::move(label), s.page = std::move(page), s.title = std::move(title);
    s.x = x, s.y = y, s.width = 300, s.height = 200;
    s.decorations = false, s.transparent = border > 0, s.always_on_top = true, s.resizable = false;
    s.skip_taskbar = true, s.focused = false, s.fallback_border = border;
    return s;
  };
  // The X checks run off the main thread once every page has reported in;
  // the banner's own move ends the run.
  std::set<std::string> ready;
  std::vector<std::thread> workers;
  std::map<std::string, Json> seen;
  std::mutex seen_mu;
  auto note = [&](const std::string& what, Json v) {
    std::lock_guard lock(seen_mu);
    seen[what] = std::move(v);
  };
  auto check_x = [&](std::shared_ptr<ShellApp> app) {
    XConnection x;
    const xcb_window_t frame = x.find("frame-win"), edge = x.find("edge-win");
    note("found", frame != 0 && edge != 0);
    if (frame && edge) {
      note("frame input", x.shape(frame, XCB_SHAPE_SK_INPUT).first);
      note("edge input", x.shape(edge, XCB_SHAPE_SK_INPUT).first);
      const int64_t whole = 300 * 200;
      note("frame bounding", eventually([&] { return x.shape(frame, XCB_SHAPE_SK_BOUNDING).second == (composited ? whole : whole - 296 * 196); }));
      note("edge bounding", eventually([&] { return x.shape(edge, XCB_SHAPE_SK_BOUNDING).second == (composited ? whole : whole - 294 * 194); }));
      // Inside the frame the red window below shows; on its border the frame's own white.
      note("frame inside", eventually([&] { return x.pixel(600, 150) == 0xff0000; }));
      note("frame border", eventually([&] { return x.pixel(600, 50) == 0xffffff; }));
      // A click on the edge reaches the window below.
      testing::run_child({"xdotool", "mousemove", "600", "500", "click", "1"});
      auto lines = below_edge.lines_until([](const std::string& l) { return l.starts_with("button-down 1"); });
      note("click through", !lines.empty() && lines.back().starts_with("button-down 1"));
    }
    app->emit_all("go", "null");
  };
  auto check_banner = [&](std::shared_ptr<ShellApp> app) {
    XConnection x;
    const xcb_window_t banner = x.find("banner-win");
    note("banner geometry", eventually([&] {
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, banner), nullptr);
      const bool at = g && g->x == 120 && g->y == 430 && g->width == 220 && g->height == 70;
      std::free(g);
      return at;
    }));
    auto w = app->window("control-banner");
    auto pos = w ? w->outer_position() : Result<PhysicalPosition, std::string>(std::string("none"));
    note("banner position", pos ? Json{pos->x, pos->y} : Json(pos.error()));
    app->exit(0);
  };
  run.on_report = [&](ShellApp& app, const std::string& name, const Json&) {
    if (name.ends_with(" ready")) ready.insert(name);
    if (ready.size() == 4 && name.ends_with(" ready")) workers.emplace_back(check_x, app.shared_from_this());
    if (name == "banner moved") workers.emplace_back(check_banner, app.shared_from_this());
  };
  run.run(
      {main_window()},
      [&](ShellApp&, CommandCall& call, CommandResponder& reply) {
        if (call.command != "overlay_info") return false;
        reply(Unexpected("Command overlay_info not allowed by ACL"));
        return true;
      },
      [&](ShellApp& app) -> Status<std::string> {
        for (const WindowSpec& s : {helper("share-frame", "frame.html", "frame-win", 450, 50, 2),
                                    helper("control-edge", "edge.html", "edge-win", 450, 400, 3),
                                    helper("control-banner", "banner.html", "banner-win", 100, 400, 0)}) {
          auto w = app.create_window(s);
          if (!w) return w.error();
          if (s.transparent) (void)(*w)->set_ignore_cursor_events(true);
        }
        return {};
      });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("frame label"), "share-frame");
  // A transparent window shows what lies under it only where a compositor
  // runs; an opaque one never does.
  EXPECT_EQ(run.value("frame shows through"), composited);
  EXPECT_EQ(run.value("banner shows through"), false);
  EXPECT_EQ(run.value("frame size"), (Json{{"width", 300}, {"height", 200}}));
  EXPECT_EQ(run.value("frame position"), (Json{{"x", 450}, {"y", 50}}));
  EXPECT_EQ(run.value("frame scale"), 1.0);
  EXPECT_EQ(run.value("frame monitors"), (Json::array({{{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 768}, {"scale", 1.0}}})));
  EXPECT_EQ(run.value("frame monitor"), (Json{{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 768}, {"scale", 1.0}}));
  EXPECT_EQ(run.value("frame cursor"), "number");
  EXPECT_EQ(run.value("frame fullscreen"), "Command setFullscreen not allowed by ACL");
  EXPECT_EQ(run.value("edge op"), "Command innerSize not allowed by ACL");
  EXPECT_EQ(run.value("edge emit"), "Command emit not allowed by ACL");
  EXPECT_EQ(run.value("banner heard"), (Json{{"hi", 1}}));
  EXPECT_EQ(run.value("emit nowhere"), "no window nowhere");
  std::lock_guard lock(seen_mu);
  EXPECT_EQ(seen["found"], true);
  EXPECT_EQ(seen["frame input"], 0) << "click-through windows take no input";
  EXPECT_EQ(seen["edge input"], 0);
  EXPECT_EQ(seen["frame bounding"], true) << (composited ? "whole window" : "border strips only");
  EXPECT_EQ(seen["edge bounding"], true);
  EXPECT_EQ(seen["frame inside"], true);
  EXPECT_EQ(seen["frame border"], true);
  EXPECT_EQ(seen["click through"], true);
  EXPECT_EQ(seen["banner geometry"], true);
  EXPECT_EQ(seen["banner position"], (Json{120, 430}));
}

// ---------------------------------------------------------------------------
// At scale 2 (GDK_SCALE): the window operations in physical pixels, the
// window manager's hints as X properties, and a drag from a drag region.

// The atoms of `w`'s property `name` (type ATOM, or the 32-bit values of any type).
std::vector<uint32_t> property32(const XConnection& x, xcb_window_t w, const char* name) {
  xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t prop = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(a);
  xcb_get_property_reply_t* p =
      xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
  std::vector<uint32_t> out;
  if (p && p->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    out.assign(v, v + xcb_get_property_value_length(p) / 4);
  }
  std::free(p);
  return out;
}

uint32_t atom_named(const XConnection& x, const char* name) {
  xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const uint32_t v = a ? a->atom : 0;
  std::free(a);
  return v;
}

// The window's position on the screen and its size.
std::array<int, 4> screen_rect(const XConnection& x, xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr);
  xcb_translate_coordinates_reply_t* t =
      xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, w, x.root(), 0, 0), nullptr);
  const std::array<int, 4> r = {t ? t->dst_x : -1, t ? t->dst_y : -1, g ? g->width : -1, g ? g->height : -1};
  std::free(g);
  std::free(t);
  return r;
}

TEST(GtkShellTest, ScaledWindowsHintsAndDragging) { run_case("Scaled", false, {{"GDK_SCALE", "2"}}); }

TEST(GtkShellCase, DISABLED_Scaled) {
  const std::string js = R"js(
(async () => {
  const w = HVShell.window;
  await report('scale', await w.scaleFactor());
  await report('monitor', await w.currentMonitor());
  await w.setPosition({x: 100, y: 60});
  await w.setSize({width: 500, height: 300});
  await report('placed', true);
})();
)js";
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", js}, {"/helper.html", page_html("none.js")}});
  std::map<std::string, Json> seen;
  std::mutex seen_mu;
  auto note = [&](const std::string& what, Json v) {
    std::lock_guard lock(seen_mu);
    seen[what] = std::move(v);
  };
  std::vector<std::thread> workers;
  auto check_x = [&](std::shared_ptr<ShellApp> app) {
    XConnection x;
    const xcb_window_t main = x.find("test"), helper = x.find("helper-win");
    note("main geometry", eventually([&] { return screen_rect(x, main) == std::array<int, 4>{100, 60, 500, 300}; }));
    // What the window reports once GTK has seen the change.
    note("inner size", eventually([&] {
      auto size = app->window("main")->inner_size();
      return size && size->width == 500 && size->height == 300;
    }));
    const std::vector<uint32_t> state = property32(x, helper, "_NET_WM_STATE");
    auto has = [&](const char* a) { return std::find(state.begin(), state.end(), atom_named(x, a)) != state.end(); };
    note("helper above", has("_NET_WM_STATE_ABOVE"));
    note("helper skips taskbar", has("_NET_WM_STATE_SKIP_TASKBAR"));
    note("helper skips pager", has("_NET_WM_STATE_SKIP_PAGER"));
    const std::vector<uint32_t> main_state = property32(x, main, "_NET_WM_STATE");
    note("main above", std::find(main_state.begin(), main_state.end(), atom_named(x, "_NET_WM_STATE_ABOVE")) != main_state.end());
    // WM_HINTS' first field holds the flags; XUrgencyHint is 1 << 8.
    auto urgent = [&] {
      const std::vector<uint32_t> hints = property32(x, main, "WM_HINTS");
      return !hints.empty() && (hints[0] & (1u << 8)) != 0;
    };
    note("urgent before", urgent());
    (void)app->window("main")->request_attention(Attention::kCritical);
    note("urgent after", eventually(urgent));
    // A press on the drag region, then the pointer moving 200 × 120 down and
    // right: once the drag has begun, the window follows the pointer.
    testing::run_child({"xdotool", "mousemove", "200", "160", "mousedown", "1"});
    note("dragged", eventually([&] {
      testing::run_child({"xdotool", "mousemove", "400", "280"});
      return screen_rect(x, main) == std::array<int, 4>{300, 180, 500, 300};
    }));
    testing::run_child({"xdotool", "mouseup", "1"});
    // What the window reports once GTK has seen the move (a loaded machine
    // delivers it a while after the X server made it).
    Json after;
    (void)eventually([&] {
      auto pos = app->window("main")->outer_position();
      after = pos ? Json{pos->x, pos->y} : Json(pos.error());
      return after == Json{300, 180};
    });
    note("position after drag", after);
    app->exit(0);
  };
  run.on_report = [&](ShellApp& app, const std::string& name, const Json&) {
    if (name == "placed") workers.emplace_back(check_x, app.shared_from_this());
  };
  run.run({main_window()}, {}, [&](ShellApp& app) -> Status<std::string> {
    WindowSpec s;
    s.label = "control-banner", s.page = "helper.html", s.title = "helper-win";
    s.x = 20, s.y = 20, s.width = 100, s.height = 50;
    s.decorations = false, s.always_on_top = true, s.skip_taskbar = true, s.focused = false;
    auto w = app.create_window(s);
    if (!w) return w.error();
    return {};
  });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(run.values("script error"), std::vector<Json>{});
  EXPECT_EQ(run.value("scale"), 2.0);
  EXPECT_EQ(run.value("monitor"), (Json{{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 768}, {"scale", 2.0}}));
  std::lock_guard lock(seen_mu);
  EXPECT_EQ(seen["main geometry"], true) << "physical pixels on the X server";
  EXPECT_EQ(seen["inner size"], true);
  EXPECT_EQ(seen["helper above"], true);
  EXPECT_EQ(seen["helper skips taskbar"], true);
  EXPECT_EQ(seen["helper skips pager"], true);
  EXPECT_EQ(seen["main above"], false);
  EXPECT_EQ(seen["urgent before"], false);
  EXPECT_EQ(seen["urgent after"], true);
  EXPECT_EQ(seen["dragged"], true);
  EXPECT_EQ(seen["position after drag"], (Json{300, 180}));
}

// ---------------------------------------------------------------------------
// A web process that ends: the page comes back, at most twice a minute.

// Ends the run once the shell says it gave up on a page.
class GiveUpWatch final : public LogSink {
 public:
  std::shared_ptr<ShellApp> app;
  std::atomic<bool> gave_up{false};
  void write(const LogRecord& r) override {
    if (r.message.find("not reloaded") == std::string_view::npos) return;
    gave_up = true;
    if (app) app->exit(0);
  }
};

TEST(GtkShellTest, AnEndedWebProcessIsReloadedAtMostTwiceAMinute) { run_case("Crash"); }

TEST(GtkShellCase, DISABLED_Crash) {
  ShellRun run({{"/test.html", page_html("test.js")}, {"/report.js", kReportJs}, {"/test.js", "report('loaded', true);"}});
  auto watch = std::make_shared<GiveUpWatch>();
  log_set_sink(watch);
  std::vector<std::thread> killers;
  run.on_report = [&](ShellApp& app, const std::string& name, const Json&) {
    if (name != "loaded") return;
    watch->app = app.shared_from_this();
    killers.emplace_back([] {
      for (pid_t p : web_processes()) ::kill(p, SIGKILL);
    });
  };
  run.run({main_window()});
  for (std::thread& t : killers) t.join();
  log_set_sink(nullptr);
  watch->app.reset();
  EXPECT_TRUE(watch->gave_up);
  EXPECT_EQ(run.values("loaded").size(), 3u) << "the first load and two reloads";
}

}  // namespace
}  // namespace hv::platform
