// How soon the program as built shows its first window with something in it:
// from starting the process (under dbus-run-session, on a private X server)
// to the first screenshot of the screen that is more than its background.
// Cold: a fresh home, as at the first start on a machine; warm: the same
// home started again, as at every later start. The time is the median of a
// few starts; the counters give each kind's median and maximum in µs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/temp_dir.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 3;
constexpr auto kGiveUp = 30s;
// A plain window holds a handful of colours; a drawn page holds many.
constexpr size_t kDrawnColours = 8;

// The distinct colours in a sparse sample of the root window, or none when it cannot be read.
std::optional<size_t> colours_on_screen(xcb_connection_t* c, xcb_window_t root, uint16_t w, uint16_t h) {
  xcb_get_image_reply_t* r =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, w, h, ~0u), nullptr);
  if (!r) return std::nullopt;
  const uint8_t* px = xcb_get_image_data(r);
  const size_t len = size_t(xcb_get_image_data_length(r));
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 4 <= len; i += 4 * 997) seen.insert(uint32_t(px[i]) | px[i + 1] << 8 | px[i + 2] << 16);
  free(r);
  return seen.size();
}

// Seconds from the start of the program in `home` to its first drawn screen,
// or none. `c` stays connected across starts: an X server that loses its last
// client resets itself and refuses connections for a moment.
std::optional<double> first_paint_s(xcb_connection_t* c, const std::string& display,
                                    const std::filesystem::path& home) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const testing::EnvOverrides env = {{"DISPLAY", display},
                                     {"HOME", home.string()},
                                     {"XDG_DATA_HOME", std::nullopt},
                                     {"XDG_CONFIG_HOME", std::nullopt},
                                     {"XDG_CACHE_HOME", std::nullopt},
                                     {"XDG_RUNTIME_DIR", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  const auto start = Clock::now();
  int in_fd = -1, out_fd = -1;
  // In a process group of its own, so that its bus and web processes end with it.
  const pid_t pid = testing::start_child({"setsid", "dbus-run-session", "--", HV_PROGRAM}, env, &in_fd, &out_fd);
  std::optional<double> got;
  while (pid > 0 && Clock::now() - start < kGiveUp) {
    const auto colours = colours_on_screen(c, screen->root, screen->width_in_pixels, screen->height_in_pixels);
    if (colours && *colours >= kDrawnColours) {
      got = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (pid > 0) {
    kill(-pid, SIGTERM);
    for (auto until = Clock::now() + 2s; Clock::now() < until && kill(-pid, 0) == 0;)
      std::this_thread::sleep_for(20ms);
    kill(-pid, SIGKILL);
    if (in_fd >= 0) close(in_fd);
    const testing::ChildEnd end = testing::wait_child(pid, out_fd);
    if (!got) std::fprintf(stderr, "the program's output:\n%s\n", end.output.c_str());
  }
  return got;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_FirstPaintedWindow(benchmark::State& state) {
  if (const auto missing = testing::missing_tool({"Xvfb", "dbus-run-session", "gnome-keyring-daemon"})) {
    state.SkipWithError((*missing + " is missing").c_str());
    return;
  }
  std::vector<double> cold, warm;
  for (auto _ : state) {
    for (int i = 0; i < kStarts; ++i) {
      testing::XvfbServer xvfb("1280x800x24");
      testing::TempDir home;
      if (!xvfb.ok()) {
        state.SkipWithError(("no X server: " + xvfb.error()).c_str());
        return;
      }
      xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
      std::vector<double> got;
      for (int run = 0; run < 2 && !xcb_connection_has_error(c); ++run) {
        if (const auto s = first_paint_s(c, xvfb.display(), home.path())) got.push_back(*s);
      }
      xcb_disconnect(c);
      if (got.size() != 2) {
        state.SkipWithError("the window was never drawn");
        return;
      }
      cold.push_back(got[0]);
      warm.push_back(got[1]);
    }
    state.SetIterationTime(median(warm));
  }
  state.counters["cold_us"] = median(cold) * 1e6;
  state.counters["cold_max_us"] = *std::max_element(cold.begin(), cold.end()) * 1e6;
  state.counters["warm_us"] = median(warm) * 1e6;
  state.counters["warm_max_us"] = *std::max_element(warm.begin(), warm.end()) * 1e6;
}
BENCHMARK(BM_FirstPaintedWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
