// The WebKitGTK shell as the program loads it, on a private X server and
// session bus, measured from a page it serves:
// - an invoke of a command that does nothing, beside a fetch of a one-byte
//   stored file from the same page (the time of one call, timed in the page),
//   each on its own and both in turn from the same page in one stretch;
// - 1080p RGBA messages at 30 a second through the page's channel, beside
//   the same bytes written into the channel's queue and read back out of its
//   framed stream alone: the time is the p99 latency from send to the whole
//   message in hand; the counters give p50 and how many were sent and delivered.
//   The same at smaller messages (one 8 KiB read with its length, 64 KiB,
//   1 MiB) and the stream alone also in 8 KiB reads: WebKit reads a custom
//   scheme's response 8 KiB at a time, each read one hop of its loop and one
//   message to the web process, so the cost through the page grows with the
//   number of 8 KiB pieces, not with the stream's own reads.
// The process re-runs itself under dbus-run-session on its own Xvfb; the
// benchmarks run on a thread of their own while GTK's loop holds the main one.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/channel_queue.h"
#include "platform/webview/gtk_shell.h"
#include "platform/webview/video_channel.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kCallsPerRound = 50;
constexpr size_t kFrameLen = size_t{1920} * 1080 * 4;
// Ten seconds at 30 a second, for each side: the p99 of 300 is the fourth
// slowest message, not one pause of the machine.
constexpr int kFrames = 300;
// Sent first and left out of the figures, on both sides: the first second at a
// length grows the page's heap by a fresh message buffer a message, until its
// first collection, and on a fresh process each costs a fault-in of new memory.
// Their slowest is the counter first_second_max_ms.
constexpr int kWarmUpFrames = 30;
constexpr auto kFrameGap = std::chrono::microseconds(1'000'000 / 30);

// Milliseconds since the epoch, the clock the page's Date.now() counts.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A message of `len` bytes (a 1080p picture by default) whose first 8 bytes carry its send time.
std::vector<uint8_t> stamped_frame(size_t len) {
  std::vector<uint8_t> m(len, 0x80);
  const double now = wall_ms();
  std::memcpy(m.data(), &now, sizeof now);
  return m;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><script src=\"/bench.js\"></script></head><body></body></html>";

constexpr const char* kPageJs = R"js(
const done = (value) => HVShell.invoke('result', value);
const timeOf = async (n, op) => {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await op();
  return (performance.now() - t0) / n;
};
const noop = () => HVShell.invoke('noop');
// The page's clocks count whole milliseconds (performance.now() and its
// timeOrigin too), which would read a message's latency up to 2 ms short. A
// message's arrival is read off the next tick of Date.now() instead, less the
// turns of the loop that waited for it, whose length is measured between
// ticks first.
const spinPast = (t) => {
  let turns = 0, now;
  while ((now = Date.now()) === t) turns++;
  return [now, turns];
};
let turnMs = 0;
const measureTurn = () => {
  const counts = [];
  while (counts.length < 21) {
    const [edge] = spinPast(Date.now());
    const [next, turns] = spinPast(edge);
    if (next === edge + 1) counts.push(turns);
  }
  counts.sort((a, b) => a - b);
  turnMs = 1 / counts[10];
};
const wallNow = () => {
  const [now, turns] = spinPast(Date.now());
  return now - turns * turnMs;
};
const fetchOne = async () => (await fetch('/one.txt', {cache: 'no-store'})).arrayBuffer();
HVShell.listen('run', async (e) => {
  const {op, n} = e.payload;
  if (op === 'invoke') await done({ms: await timeOf(n, noop)});
  if (op === 'fetch') await done({ms: await timeOf(n, fetchOne)});
  if (op === 'pair') {
    const invokeMs = [], fetchMs = [];
    for (let r = 0; r < e.payload.rounds; r++) {
      const invokeFirst = r % 2 === 0;
      if (invokeFirst) invokeMs.push(await timeOf(n, noop));
      fetchMs.push(await timeOf(n, fetchOne));
      if (!invokeFirst) invokeMs.push(await timeOf(n, noop));
    }
    await done({invokeMs, fetchMs});
  }
  if (op === 'frames') {
    measureTurn();
    const ch = new HVShell.Channel();
    const late = [];
    let wrong = 0;
    ch.onmessage = (buf) => {
      const at = wallNow();
      if (buf.byteLength !== n) wrong++;
      else late.push(at - new DataView(buf).getFloat64(0, true));
    };
    // This run's listener only: one left from an earlier run would answer with its own figures.
    const unlisten = await HVShell.listen('frames-sent', (s) => {
      const check = () => {
        if (late.length + wrong < s.payload) return setTimeout(check, 50);
        ch.onmessage = null;
        unlisten();
        done({late, wrong});
      };
      check();
    });
    await HVShell.invoke('frames', {channel: ch});
  }
});
HVShell.invoke('ready');
)js";

// The page's side: commands from the page and the results it hands back.
struct PageLink {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<ShellApp> app;
  std::optional<Json> result;
  std::shared_ptr<VideoChannel> channel;
  bool ready = false;

  // Asks the page to run `op` and waits for what it hands back.
  Json run(const Json& args) {
    {
      std::lock_guard lock(mu);
      result.reset();
    }
    app->emit_all("run", args.dump());
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 60s, [&] { return result.has_value(); })) {
      std::fprintf(stderr, "the page did not answer %s\n", args.dump().c_str());
      std::_Exit(1);
    }
    return *result;
  }
};
PageLink* g_page = nullptr;

void BM_ShellInvokeNoop(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(g_page->run({{"op", "invoke"}, {"n", kCallsPerRound}})["ms"].get<double>() / 1e3);
}
BENCHMARK(BM_ShellInvokeNoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ShellFetchOneByteFile(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(g_page->run({{"op", "fetch"}, {"n", kCallsPerRound}})["ms"].get<double>() / 1e3);
}
BENCHMARK(BM_ShellFetchOneByteFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Both in turn from the page, round by round (50 calls of one, then 50 of the
// other; which goes first alternates): the counters give each side's median
// round and their ratio ("ratio", the figure to compare) from the same
// stretch of time; the time is one invoke's.
void BM_ShellInvokeBesideFetch(benchmark::State& state) {
  constexpr int kRounds = 10, kCallsPerTurn = kCallsPerRound;
  std::vector<double> invoke_ms, fetch_ms;
  for (auto _ : state) {
    const Json r = g_page->run({{"op", "pair"}, {"n", kCallsPerTurn}, {"rounds", kRounds}});
    const auto inv = r["invokeMs"].get<std::vector<double>>();
    const auto fet = r["fetchMs"].get<std::vector<double>>();
    invoke_ms.insert(invoke_ms.end(), inv.begin(), inv.end());
    fetch_ms.insert(fetch_ms.end(), fet.begin(), fet.end());
    state.SetIterationTime(percentile(inv, 0.5) / 1e3);
  }
  const double invoke = percentile(invoke_ms, 0.5), fetch = percentile(fetch_ms, 0.5);
  state.counters["invoke_us"] = invoke * 1e3;
  state.counters["fetch_us"] = fetch * 1e3;
  state.counters["ratio"] = fetch > 0 ? invoke / fetch : 0;
}
BENCHMARK(BM_ShellInvokeBesideFetch)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);

// How many messages a run sent: in all, and of the warm-up.
struct SentCount {
  int all = 0;
  int warm_up = 0;
};

// `late_ms` of the messages that arrived whole, in the order sent (a stream
// keeps it); `wrong` arrived with another length.
void report_latencies(benchmark::State& state, const std::vector<double>& late_ms, int wrong, SentCount sent) {
  const auto measured_from = late_ms.begin() + std::min<std::ptrdiff_t>(sent.warm_up, std::ssize(late_ms));
  const std::vector<double> measured(measured_from, late_ms.end());
  state.SetIterationTime(percentile(measured, 0.99) / 1e3);
  state.counters["p50_ms"] = percentile(measured, 0.5);
  state.counters["p99_ms"] = percentile(measured, 0.99);
  state.counters["first_second_max_ms"] =
      measured_from == late_ms.begin() ? 0 : *std::max_element(late_ms.begin(), measured_from);
  state.counters["sent"] = sent.all;
  state.counters["delivered_whole"] = double(late_ms.size());
  state.counters["wrong_length"] = wrong;
}

// Sends kWarmUpFrames and then kFrames stamped messages of `len` bytes 1/30 s
// apart through `send`; how many it took.
template <class Send>
SentCount send_frames(size_t len, Send send) {
  SentCount sent;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kWarmUpFrames + kFrames; ++i) {
    std::this_thread::sleep_until(next);
    next += kFrameGap;
    if (!send(stamped_frame(len))) continue;
    ++sent.all;
    if (i < kWarmUpFrames) ++sent.warm_up;
  }
  return sent;
}

// The message lengths: one WebKit read with the 4 length bytes, 64 KiB, 1 MiB, 1080p RGBA.
const std::vector<int64_t> kMessageLens = {8192 - 4, 64 << 10, 1 << 20, int64_t(kFrameLen)};

void BM_ChannelFramesIntoPage(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::thread ask([len] { g_page->run({{"op", "frames"}, {"n", len}}); });
    std::shared_ptr<VideoChannel> channel;
    {
      std::unique_lock lock(g_page->mu);
      g_page->cv.wait(lock, [] { return g_page->channel != nullptr; });
      channel = g_page->channel;
    }
    const SentCount sent = send_frames(len, [&](std::vector<uint8_t> m) { return channel->send(std::move(m)); });
    g_page->app->emit_all("frames-sent", std::to_string(sent.all));
    ask.join();
    std::vector<double> late;
    int wrong = 0;
    {
      std::lock_guard lock(g_page->mu);
      late = (*g_page->result)["late"].get<std::vector<double>>();
      wrong = (*g_page->result)["wrong"].get<int>();
      g_page->channel = nullptr;
    }
    report_latencies(state, late, wrong, sent);
  }
}
BENCHMARK(BM_ChannelFramesIntoPage)->ArgsProduct({kMessageLens})->ArgName("len")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same messages through the channel's queue alone, read out of its framed
// stream in reads of the second argument's bytes (64 KiB, and WebKit's 8 KiB).
void BM_ChannelFramesQueueStreamAlone(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const size_t read_len = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    ChannelQueue queue;
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    queue.set_on_ready([&] {
      std::lock_guard lock(mu);
      woken = true;
      cv.notify_one();
    });
    std::vector<double> late;
    int wrong = 0;
    // How many the sender got in, once it has finished: a full queue fails a send, and then fewer than kFrames come.
    std::atomic<int> sent_in{-1};
    std::thread reader([&] {
      std::vector<uint8_t> chunk(read_len), message;
      size_t want = 0;
      const auto all_read = [&] {
        const int in = sent_in.load();
        return late.size() + size_t(wrong) >= (in < 0 ? size_t{kWarmUpFrames + kFrames} : size_t(in));
      };
      while (!all_read()) {
        const size_t n = queue.read(chunk.data(), chunk.size());
        if (n == 0) {
          std::unique_lock lock(mu);
          cv.wait_for(lock, 100ms, [&] { return woken; });
          woken = false;
          continue;
        }
        message.insert(message.end(), chunk.begin(), chunk.begin() + n);
        for (;;) {
          if (want == 0 && message.size() >= 4) {
            want = size_t(message[0]) | size_t(message[1]) << 8 | size_t(message[2]) << 16 | size_t(message[3]) << 24;
            message.erase(message.begin(), message.begin() + 4);
          }
          if (want == 0 || message.size() < want) break;
          double stamp = 0;
          std::memcpy(&stamp, message.data(), sizeof stamp);
          if (want == len)
            late.push_back(wall_ms() - stamp);
          else
            ++wrong;
          message.erase(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(want));
          want = 0;
        }
      }
    });
    const SentCount sent = send_frames(len, [&](std::vector<uint8_t> m) { return queue.push(std::move(m)); });
    sent_in = sent.all;
    reader.join();
    report_latencies(state, late, wrong, sent);
  }
}
BENCHMARK(BM_ChannelFramesQueueStreamAlone)
    ->ArgsProduct({kMessageLens, {64 << 10, 8 << 10}})
    ->ArgNames({"len", "read"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The shell's side: the page, its commands, and the benchmarks' thread once the page is ready.
int run_in_shell() {
  testing::TempDir dir;
  GtkShellOptions options;
  options.storage_dir = dir.path() / "webview";
  options.pages = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/bench.html") return std::string(kPage);
    if (path == "/bench.js") return std::string(kPageJs);
    if (path == "/one.txt") return std::string("1");
    return std::nullopt;
  };
  auto backend = load_gtk_shell(options, HV_WEBVIEW_GTK_MODULE);
  if (!backend) {
    std::fprintf(stderr, "webview_gtk_bench: %s\n", backend.error().c_str());
    return 1;
  }
  AppContext context;
  context.csp = "default-src 'self'; script-src 'self'";
  context.windows = {WindowConfig{.label = "main", .page = "bench.html", .title = "bench", .width = 400, .height = 300}};
  PageLink page;
  g_page = &page;
  std::thread benchmarks;
  ShellHooks hooks;
  hooks.commands = [&](ShellApp& app, CommandCall call, CommandResponder reply) {
    const Json args = Json::parse(call.args_json.empty() ? "{}" : call.args_json, nullptr, false);
    if (call.command == "noop") {
      reply(std::string("null"));
    } else if (call.command == "ready") {
      reply(std::string("null"));
      std::lock_guard lock(page.mu);
      if (page.ready) return;
      page.ready = true;
      page.app = app.shared_from_this();
      benchmarks = std::thread([&page] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        page.app->exit(0);
      });
    } else if (call.command == "result") {
      reply(std::string("null"));
      std::lock_guard lock(page.mu);
      page.result = args;
      page.cv.notify_all();
    } else if (call.command == "frames") {
      auto channel = app.channel(args.is_object() ? args.value("channel", uint64_t{0}) : 0);
      reply(channel ? CommandReply(std::string("null")) : CommandReply(Unexpected(std::string("no channel"))));
      std::lock_guard lock(page.mu);
      page.channel = channel;
      page.cv.notify_all();
    } else {
      reply(Unexpected("Command " + call.command + " not allowed by ACL"));
    }
  };
  auto app = (*backend)->build(context, std::move(hooks));
  if (!app) {
    std::fprintf(stderr, "webview_gtk_bench: %s\n", app.error().c_str());
    return 1;
  }
  auto code = (*backend)->run(**app, {});
  if (benchmarks.joinable()) benchmarks.join();
  page.app.reset();
  return code ? *code : 1;
}

}  // namespace
}  // namespace hv::platform

int main(int argc, char** argv) {
  if (std::getenv("HV_BENCH_IN_SHELL")) {
    benchmark::Initialize(&argc, argv);
    const int code = hv::platform::run_in_shell();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // A private X server and session bus, then this binary again inside them.
  hv::testing::XvfbServer x("1280x800x24");
  if (!x.ok()) {
    std::fprintf(stderr, "webview_gtk_bench: no X server: %s\n", x.error().c_str());
    return 1;
  }
  hv::testing::TempDir home;
  for (const char* sub : {"home", "data", "config", "run"}) std::filesystem::create_directories(home.path() / sub);
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> args = {"dbus-run-session", "--", hv::testing::self_exe()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const hv::testing::ChildEnd end = hv::testing::run_child(args, {{"DISPLAY", x.display()},
                                                                 {"HV_BENCH_IN_SHELL", "1"},
                                                                 {"HOME", (home.path() / "home").string()},
                                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                                 {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                                                                 {"NO_AT_BRIDGE", "1"},
                                                                 {"WAYLAND_DISPLAY", std::nullopt}});
  std::fwrite(end.output.data(), 1, end.output.size(), stdout);
  return end.exit_code;
}
