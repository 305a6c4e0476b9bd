// A 1080p capture pass on a private X server (Xvfb): our frame source's
// pass (the monitor query, the damage check, the shared-memory grab) beside
// a bare loop of shared-memory grabs of the same rectangle. Before each
// iteration a small square changes, so every pass has a picture. Also
// find_veil_rects over 50 windows, and crop_app_region and veil_paint on a
// 1080p frame beside a memcpy of the frame. An iteration is one pass, one
// walk or one frame.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "desktop/video/frame_delivery.h"
#include "desktop/video/veil.h"
#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_window_list.h"
#include "testing/desktop/xvfb.h"
#include "testing/video/memory_window_list.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

// The server, and a small window of ours whose square changes colour.
struct Desktop {
  hv::testing::XvfbServer xvfb{"1920x1080x24"};
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0, window = 0;
  xcb_gcontext_t gc = 0;
  uint32_t colour = 0;

  Desktop() {
    if (!xvfb.ok()) return;
    c = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 100, 100, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    round_trip();
  }
  ~Desktop() {
    if (c) xcb_disconnect(c);
  }
  void round_trip() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
  // Paints the square in the next colour and waits until the server has it.
  void change() {
    colour = (colour + 0x10305) & 0xffffff;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t square{0, 0, 16, 16};
    xcb_poly_fill_rectangle(c, window, gc, 1, &square);
    round_trip();
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_OurCapturePass(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.c) return state.SkipWithError("Xvfb did not start");
  auto list = hv::platform::X11WindowList::connect(d.xvfb.display().c_str());
  if (!list) return state.SkipWithError(list.error().c_str());
  const auto monitors = (*list)->monitors();
  if (monitors.empty()) return state.SkipWithError("no monitor");
  auto source = hv::platform::X11FrameSource::open(monitors[0].id, d.xvfb.display().c_str());
  if (!source) return state.SkipWithError(source.error().c_str());
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    d.change();
    state.ResumeTiming();
    auto next = (*source)->next_frame(false);
    if (next && next->kind == hv::video::FrameSource::Next::Kind::kFrame) {
      ++frames;
      benchmark::DoNotOptimize(next->frame.pixels.data()[0]);
    }
  }
  state.counters["frames per pass"] = benchmark::Counter(double(frames) / double(state.iterations()));
}

void BM_BareShmGrab(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.c) return state.SkipWithError("Xvfb did not start");
  const size_t len = size_t(kW) * kH * 4;
  const int id = shmget(IPC_PRIVATE, len, IPC_CREAT | 0600);
  auto* image = static_cast<uint8_t*>(shmat(id, nullptr, 0));
  const xcb_shm_seg_t seg = xcb_generate_id(d.c);
  std::free(xcb_request_check(d.c, xcb_shm_attach_checked(d.c, seg, uint32_t(id), 0)));
  shmctl(id, IPC_RMID, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    d.change();
    state.ResumeTiming();
    std::free(xcb_shm_get_image_reply(
        d.c, xcb_shm_get_image(d.c, d.root, 0, 0, kW, kH, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0), nullptr));
    benchmark::DoNotOptimize(image[0]);
  }
  xcb_shm_detach(d.c, seg);
  shmdt(image);
}

const hv::Bytes& frame() {
  static const hv::Bytes px = [] {
    hv::Bytes b(size_t(kW) * kH * 4);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 4096);
    return b;
  }();
  return px;
}

void BM_FindVeilRects50Windows(benchmark::State& state) {
  hv::testing::MemoryWindowList system;
  system.monitor_list = {{1, "DP-1", hv::video::ScreenRect{0, 0, int32_t(kW), int32_t(kH)}, true}};
  for (int i = 0; i < 50; ++i) {
    const int32_t x = (i % 10) * 180, y = (i / 10) * 200;
    const uint32_t pid = 100 + uint32_t(i);
    system.window_list.push_back(
        hv::testing::MemoryWindowList::app_window(i + 1, pid, {x, y, x + 400, y + 300}, "Window"));
    // Every fifth window a veiled messenger, the rest other programs.
    system.image_names[pid] = i % 5 == 0 ? "signal-desktop" : "editor";
  }
  const std::vector<std::string> rules = hv::video::veil_rules_from_names({"signal-desktop", "keepassxc", "telegram-desktop"});
  hv::video::ProcessNameCache cache;
  size_t found = 0;
  for (auto _ : state) {
    auto rects = hv::video::find_veil_rects(system, 1, kW, kH, rules, cache);
    found = rects ? rects->size() : 0;
    benchmark::DoNotOptimize(rects);
  }
  state.counters["rectangles"] = double(found);
}

void BM_CropAppRegion(benchmark::State& state) {
  // A 1280 × 800 window with a 300 × 200 corner covered by another application.
  const hv::video::ScreenRect box{300, 100, 1580, 900};
  const std::vector<hv::video::ScreenRect> pieces = {{300, 100, 1580, 700}, {300, 700, 1280, 900}};
  hv::Bytes out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hv::video::crop_app_region(frame(), kW, kH, kW * 4, box, pieces, out));
    benchmark::ClobberMemory();
  }
}

void BM_VeilPaint(benchmark::State& state) {
  // Three veiled windows covering about a third of the frame.
  hv::Bytes px = frame();
  const hv::video::ScreenRect rects[] = {{0, 0, 800, 600}, {900, 200, 1500, 700}, {200, 700, 1000, 1080}};
  for (auto _ : state) {
    for (const auto& r : rects) hv::video::veil_paint(px, kW, kH, kW * 4, r);
    benchmark::ClobberMemory();
  }
}

void BM_MemcpyFrame(benchmark::State& state) {
  hv::Bytes out(frame().size());
  for (auto _ : state) {
    std::memcpy(out.data(), frame().data(), out.size());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_OurCapturePass)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareShmGrab)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindVeilRects50Windows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CropAppRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VeilPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
