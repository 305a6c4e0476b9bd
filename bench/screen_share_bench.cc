// The shared screen end to end at 1920 x 1080: a private X server (Xvfb)
// with a still desktop and a window that moves every 16 ms, the program's
// capture of that monitor at 30 a second, its frame consumer into the host's
// session, the encoder thread (conversion, OpenH264, picture send with
// parity when the viewer asks for it), the relay doubles (the WebSocket one
// in room mode, and its QUIC side for the datagram path), the viewer's
// session (reassembly, repair, release) and the viewer's frame sink with
// software decoding, whose RGBA message to the page's channel is the drawn
// picture.
//
// Arguments: the path (0 WebSocket only, 1 QUIC datagrams with parity), the
// host's cores (0: as many as the process may use; else that many of them,
// the highest numbered, for the host's threads and its X server) and the
// load (1: one spinning thread per host core at normal priority, as a DAW
// keeps them busy) and the width of the viewer's view of the picture (0:
// none told, so the whole picture; 1280: a 1280 x 720 view, for which the
// host sends that width). The relay doubles and the viewer stand for other
// machines: their threads start before the host's cores are narrowed, and
// the relay's run above the load.
//
// An iteration is one room: 4 s for the rate to settle, then 6 s measured.
// Counters: viewer_fps (pictures drawn a second), received_fps, encoded_fps,
// captured_fps (frames handed to the session), planned_fps and sent_fps (the
// host's plan and what it sent, from its status report), drawn_gap_us (1e6 / viewer_fps,
// the figure the check holds), and the mean time of each stage in ms: grab_ms
// (the X server grab), handover_ms (the consumer's copy into the session),
// to_encode_ms (from the hand-over to the encode start: the slot's wait,
// pacing and conversion), convert_ms (the conversion alone, of a captured
// frame to the encoded size, measured after the room), encode_ms,
// to_viewer_ms (from the encode's end to the viewer's sink: packing, parity,
// queues, pacing, relay, reassembly, release), decode_ms (from the sink to
// its message to the page: its queue, the decode and the message),
// capture_to_draw_ms (median) and capture_to_draw_p95_ms.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/media_clock.h"
#include "base/result.h"
#include "bench/every_core_busy.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/relay/relay.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/session/session.h"
#include "desktop/session/session_runtime.h"
#include "desktop/session/share.h"
#include "desktop/shell/encoder_factory.h"
#include "desktop/ui/frame_sink.h"
#include "desktop/video/frame_convert.h"
#include "desktop/video/screen_capture.h"
#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_window_list.h"
#include "testing/desktop/xvfb.h"
#include "testing/latest_value.h"
#include "testing/relay/quic/quic_relay_double.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr uint32_t kW = 1920, kH = 1080;
constexpr uint32_t kWinW = 800, kWinH = 500;
constexpr uint32_t kCaptureFps = 30;  // as the program's share asks
constexpr auto kSettle = 4s;
constexpr auto kMeasured = 6s;

double mean(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

uint64_t now_us() { return media_clock_us(); }

// Stage times noted from several threads, each kept only inside the measured window.
class Stages {
 public:
  using Stamps = std::pair<uint64_t, uint64_t>;

  void open_window() { open_.store(true); }
  void close_window() { open_.store(false); }
  bool open() const { return open_.load(); }
  void note(std::vector<double> Stages::*series, double ms) {
    if (!open()) return;
    std::lock_guard lock(mu_);
    (this->*series).push_back(ms);
  }
  // The encode (start, end) of the frame captured at `capture_ms` (the encoder's time stamp).
  void note_encode(uint64_t capture_ms, uint64_t start_us, uint64_t end_us) {
    note_stamps(encodes_, capture_ms, {start_us, end_us});
  }
  std::optional<Stamps> encode_of(uint64_t capture_ms) { return stamps_of(encodes_, capture_ms); }
  // A picture handed to the viewer's sink: its capture stamp and arrival.
  void note_arrival(uint32_t frame_id, uint64_t sent_us, uint64_t arrived_us) {
    note_stamps(arrivals_, frame_id, {sent_us, arrived_us});
  }
  std::optional<Stamps> arrival_of(uint32_t frame_id) { return stamps_of(arrivals_, frame_id); }
  template <typename F>
  auto read(F f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }

  std::vector<double> grab, handover, to_encode, encode, to_viewer, decode, capture_to_draw;
  uint64_t captured = 0, encoded = 0, received = 0, drawn = 0;

 private:
  std::atomic<bool> open_{false};
  std::mutex mu_;
  // The newest 256 of each, for pictures still on their way.
  template <typename K>
  void note_stamps(std::map<K, Stamps>& m, K key, Stamps stamps) {
    std::lock_guard lock(mu_);
    m[key] = stamps;
    while (m.size() > 256) m.erase(m.begin());
  }
  template <typename K>
  std::optional<Stamps> stamps_of(std::map<K, Stamps>& m, K key) {
    std::lock_guard lock(mu_);
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }

  std::map<uint64_t, Stamps> encodes_;
  std::map<uint32_t, Stamps> arrivals_;
};

// The X server with its desktop: a still background of text-like rows and a
// patterned window that moves 8 pixels every 16 ms along a loop.
class MovingDesktop {
 public:
  MovingDesktop() {
    if (!xvfb_.ok()) return;
    c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    background_ = make_window(screen, 0, 0, kW, kH, [](uint32_t x, uint32_t y) -> uint32_t {
      if (y < 28) return 0x303438;
      const bool ink = y % 18 < 11 && x % 9 < 6 && (x / 240 + y / 160) % 3 == 0;
      return ink ? 0x202020 : 0xe8e8e8;
    });
    window_ = make_window(screen, 100, 150, kWinW, kWinH, [](uint32_t x, uint32_t y) -> uint32_t {
      if (y < 24) return 0x2050a0;
      const bool ink = y % 16 < 10 && x % 8 < 5 && (x * 7 + y * 3) % 97 < 70;
      const uint32_t shade = 0x60 + (x ^ y) % 24;
      return ink ? 0x101010 : (shade << 16) | ((shade + 40) << 8) | (shade + 80);
    });
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    ok_ = true;
  }
  ~MovingDesktop() {
    stop_ = true;
    if (mover_.joinable()) mover_.join();
    if (c_) xcb_disconnect(c_);
  }

  bool ok() const { return ok_; }
  std::string error() const { return xvfb_.ok() ? "cannot reach the X server" : xvfb_.error(); }
  const std::string& display() const { return xvfb_.display(); }

  void start_moving() {
    mover_ = std::thread([this] {
      auto due = Steady::now();
      for (uint32_t n = 0; !stop_.load(); ++n) {
        const uint32_t step = n % 250;  // 1,000 pixels right in 125 steps, then back
        const int32_t x = static_cast<int32_t>(100 + (step < 125 ? step * 8 : (250 - step) * 8));
        const int32_t y = static_cast<int32_t>(150 + (n / 5) % 40);
        const uint32_t at[2] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_flush(c_);
        due += 16ms;
        std::this_thread::sleep_until(due);
      }
    });
  }

 private:
  template <typename Colour>
  xcb_window_t make_window(xcb_screen_t* screen, int16_t x, int16_t y, uint16_t w, uint16_t h, Colour colour) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pixmap, screen->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    constexpr uint16_t kRows = 16;  // well inside the core request size
    std::vector<uint8_t> strip(size_t{w} * kRows * 4);
    for (uint16_t top = 0; top < h; top += kRows) {
      const uint16_t rows = std::min<uint16_t>(kRows, static_cast<uint16_t>(h - top));
      for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t px = 0; px < w; ++px) {
          const uint32_t v = colour(px, top + r);
          std::memcpy(&strip[(size_t{r} * w + px) * 4], &v, 4);
        }
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, rows, 0, static_cast<int16_t>(top), 0,
                    screen->root_depth, static_cast<uint32_t>(size_t{w} * rows * 4), strip.data());
    }
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {pixmap};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP, values);
    xcb_map_window(c_, win);
    xcb_free_gc(c_, gc);
    return win;
  }

  testing::XvfbServer xvfb_{"1920x1080x24"};
  xcb_connection_t* c_ = nullptr;
  xcb_window_t background_ = 0, window_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread mover_;
};

// The X11 monitor, each grab timed.
class TimedSource final : public video::FrameSource {
 public:
  TimedSource(std::unique_ptr<video::FrameSource> inner, Stages& stages) : inner_(std::move(inner)), stages_(stages) {}
  Result<Next, std::string> next_frame(bool with_cursor) override {
    const uint64_t start = now_us();
    auto next = inner_->next_frame(with_cursor);
    if (next && next->kind == Next::Kind::kFrame) {
      stages_.note(&Stages::grab, static_cast<double>(now_us() - start) / 1000);
    }
    return next;
  }
  video::ScreenRect monitor_rect() override { return inner_->monitor_rect(); }

 private:
  std::unique_ptr<video::FrameSource> inner_;
  Stages& stages_;
};

// The session's encoder, each encode timed and noted by its frame's time stamp.
class TimedEncoder final : public video::VideoEncoder {
 public:
  TimedEncoder(std::unique_ptr<video::VideoEncoder> inner, Stages& stages) : inner_(std::move(inner)), stages_(stages) {}
  std::string name() const override { return inner_->name(); }
  video::EncodeResult encode(const video::I420Frame& frame, bool keyframe, uint64_t timestamp_ms) override {
    const uint64_t start = now_us();
    auto r = inner_->encode(frame, keyframe, timestamp_ms);
    const uint64_t end = now_us();
    stages_.note_encode(timestamp_ms, start, end);
    if (stages_.open()) {
      stages_.note(&Stages::encode, static_cast<double>(end - start) / 1000);
      // The capture stamp is in whole ms here: the wait before the encode is within 1 ms.
      stages_.note(&Stages::to_encode, static_cast<double>(start) / 1000 - static_cast<double>(timestamp_ms));
      stages_.read([](Stages& s) { return ++s.encoded; });
    }
    return r;
  }
  void set_rate(uint32_t bps, float fps) override { inner_->set_rate(bps, fps); }
  bool is_hardware() const override { return inner_->is_hardware(); }
  int32_t set_qp_ceiling(int32_t qp) override { return inner_->set_qp_ceiling(qp); }

 private:
  std::unique_ptr<video::VideoEncoder> inner_;
  Stages& stages_;
};

// The page's channel: each decoded picture (an RGBA message, type 2) is a
// drawn one, timed from its arrival at the sink.
class DrawnChannel final : public platform::VideoChannel {
 public:
  explicit DrawnChannel(Stages& stages) : stages_(stages) {}
  uint64_t id() const override { return 1; }
  bool send(std::vector<uint8_t> message) override {
    if (message.size() < 12 || message[0] != 2 || !stages_.open()) return true;
    const uint64_t done = now_us();
    const uint32_t frame_id = message[8] | message[9] << 8 | message[10] << 16 | uint32_t{message[11]} << 24;
    stages_.read([](Stages& s) { return ++s.drawn; });
    if (const auto arrival = stages_.arrival_of(frame_id)) {
      const auto [sent_us, arrived_us] = *arrival;
      stages_.note(&Stages::decode, static_cast<double>(done - std::min(done, arrived_us)) / 1000);
      stages_.note(&Stages::capture_to_draw, static_cast<double>(done - std::min(done, sent_us)) / 1000);
    }
    return true;
  }

 private:
  Stages& stages_;
};

// In front of the viewer's sink: when each picture arrived.
class TimedSink final : public session::FrameSink {
 public:
  TimedSink(std::shared_ptr<session::FrameSink> inner, Stages& stages) : inner_(std::move(inner)), stages_(stages) {}
  void picture(session::ReceivedPicture p) override {
    const uint64_t arrived = now_us();
    const uint64_t sent_us = p.picture.sent_us;
    stages_.note_arrival(p.picture.frame_id, sent_us, arrived);
    if (stages_.open()) {
      stages_.read([](Stages& s) { return ++s.received; });
      if (const auto encode = stages_.encode_of(sent_us / 1000)) {
        stages_.note(&Stages::to_viewer, static_cast<double>(arrived - std::min(arrived, encode->second)) / 1000);
      }
    }
    inner_->picture(std::move(p));
  }
  void camera(uint32_t s, records::CompletedPicture p) override { inner_->camera(s, std::move(p)); }
  void tiles(ByteSpan b) override { inner_->tiles(b); }
  void stream_ended(session::PictureStream s) override { inner_->stream_ended(s); }
  bool take_keyframe_wish() override { return inner_->take_keyframe_wish(); }

 private:
  std::shared_ptr<session::FrameSink> inner_;
  Stages& stages_;
};

// Narrows the calling thread (and so what it starts) to the `n` highest
// numbered processors it may use; gives the set it had.
std::optional<cpu_set_t> narrow_to(int n) {
  cpu_set_t had;
  if (n <= 0 || sched_getaffinity(0, sizeof had, &had) != 0) return std::nullopt;
  cpu_set_t want;
  CPU_ZERO(&want);
  int taken = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < n; --cpu) {
    if (CPU_ISSET(cpu, &had)) {
      CPU_SET(cpu, &want);
      ++taken;
    }
  }
  if (sched_setaffinity(0, sizeof want, &want) != 0) return std::nullopt;
  return had;
}

int usable_cpus() {
  cpu_set_t s;
  return sched_getaffinity(0, sizeof s, &s) == 0 ? CPU_COUNT(&s) : 1;
}

struct Member {
  testing::LatestValue<session::UiState> states;
  std::shared_ptr<session::Session> session;
};

void BM_ScreenShareToViewer(benchmark::State& state) {
  const bool quic = state.range(0) == 1;
  const int cores = static_cast<int>(state.range(1));
  const bool busy = state.range(2) == 1;
  const auto view_w = static_cast<uint32_t>(state.range(3));
  for (auto _ : state) {
    Stages stages;
    // The other machines: the relay and the viewer.
    testing::TestCa ca;
    testing::RelayDoubleOptions room;
    room.room = true;
    room.keep_binaries = false;
    testing::RelayDouble relay(ca, room);
    std::optional<testing::QuicRelayDouble> quic_relay;
    if (quic) {
      quic_relay.emplace(ca, testing::QuicRelayDoubleOptions{
                                 .port = relay.port(),
                                 .member_id = [&relay](const std::string& cid) { return relay.member_of_cid(cid); },
                                 .keep_datagrams = false});
    }
    auto tickets = std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"});
    if (quic) tickets->set_quic_address(std::string(testing::kTestRelayHost) + ":443");
    const auto net = [&] { return testing::relay_test_net(relay.port(), ca.ca_pem()); };
    relay::RelayRuntime viewer_relay_runtime(SystemClock::instance(), SystemRandom::instance(), net());
    session::ThreadedSessionRuntime viewer_runtime(SystemClock::instance());

    // The host's machine from here on.
    const std::optional<cpu_set_t> had = narrow_to(cores);
    const int host_cpus = usable_cpus();
    MovingDesktop desktop;
    if (!desktop.ok()) {
      state.SkipWithError(desktop.error().c_str());
      return;
    }
    relay::RelayRuntime host_relay_runtime(SystemClock::instance(), SystemRandom::instance(), net());
    session::ThreadedSessionRuntime host_runtime(SystemClock::instance());
    auto encoders = [&stages, inner = shell::make_encoder_factory(false)](uint32_t bps, float fps,
                                                                         uint8_t preset) -> std::unique_ptr<video::VideoEncoder> {
      auto e = inner(bps, fps, preset);
      if (!e) return nullptr;
      return std::make_unique<TimedEncoder>(std::move(e), stages);
    };

    Member host, viewer;
    auto start = [&](Member& m, session::SessionRuntime& rt, relay::RelayRuntime& rrt, const char* cid,
                     video::EncoderFactory f) {
      auto s = session::session_start(rt, rrt, {.cid = cid, .aec = false, .daw_receive = false}, tickets, nullptr,
                                      std::move(f), m.states.callback());
      if (!s) return false;
      m.session = *s;
      return m.states.wait([](const session::UiState& u) { return u.status == "live" && u.me != 0; });
    };
    if (!start(host, host_runtime, host_relay_runtime, "host", encoders)) {
      state.SkipWithError("the host did not get live");
      return;
    }
    // The viewer's threads are the viewer machine's: started from a thread
    // with the whole set.
    bool viewer_live = false;
    std::thread([&] {
      if (had) sched_setaffinity(0, sizeof *had, &*had);
      viewer_live = start(viewer, viewer_runtime, viewer_relay_runtime, "viewer", shell::make_encoder_factory(false));
    }).join();
    auto stop_sessions = [&] {
      for (Member* m : {&host, &viewer}) {
        if (m->session) session::session_stop(*m->session);
      }
      for (Member* m : {&host, &viewer}) {
        if (m->session) session::session_wait_finished(*m->session, 10s);
      }
    };
    if (!viewer_live || !viewer.states.wait([](const session::UiState& u) { return u.host != 0 && u.peers.size() == 2; })) {
      stop_sessions();
      state.SkipWithError("the viewer did not join the host");
      return;
    }
    if (quic) {
      const bool up = host.states.wait([](const session::UiState& u) { return u.quality.path.find("QUIC") != std::string::npos; }) &&
                      viewer.states.wait([](const session::UiState& u) { return u.quality.path.find("QUIC") != std::string::npos; });
      if (!up) {
        stop_sessions();
        state.SkipWithError("the QUIC path did not come up");
        return;
      }
    }

    if (view_w != 0) session::session_set_view_need(*viewer.session, view_w, view_w * kH / kW, std::nullopt);
    auto channel = std::make_shared<DrawnChannel>(stages);
    ui::FrameSinkParts parts{std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>(),
                             std::make_shared<std::atomic<bool>>(true), {}};
    parts.channel->set(channel);
    session::session_set_frame_sink(*viewer.session, std::make_shared<TimedSink>(ui::frame_sink(std::move(parts)), stages));

    // The host shares its monitor as the program does.
    auto windows = platform::X11WindowList::connect(desktop.display().c_str());
    if (!windows) {
      stop_sessions();
      state.SkipWithError(windows.error().c_str());
      return;
    }
    video::CaptureEnvironment env = platform::x11_capture_environment(**windows);
    env.unsupported = [] { return std::string(); };  // the display is named here, not in $DISPLAY
    env.open_source = [display = desktop.display(), &stages](int64_t monitor)
        -> Result<std::unique_ptr<video::FrameSource>, std::string> {
      auto source = platform::X11FrameSource::open(monitor, display.c_str());
      if (!source) return Unexpected(source.error());
      return std::unique_ptr<video::FrameSource>(std::make_unique<TimedSource>(std::move(*source), stages));
    };
    const auto monitors = (*windows)->monitors();
    if (monitors.empty()) {
      stop_sessions();
      state.SkipWithError("no monitor on the X server");
      return;
    }
    std::mutex last_mu;
    Bytes last_frame;
    std::weak_ptr<session::Session> weak = host.session;
    auto consumer = bridge::share_frame_consumer(
        std::make_shared<bridge::PreviewSlot>(), [&](Bytes pixels, uint32_t w, uint32_t h, uint32_t stride) {
          if (stages.open()) {
            std::lock_guard lock(last_mu);
            if (last_frame.empty()) last_frame = pixels;
          }
          if (auto s = weak.lock()) session::session_push_screen_frame(*s, std::move(pixels), w, h, stride);
        });
    // The consumer's copy, timed around the program's own consumer.
    video::CaptureConsumer timed = [&stages, consumer = std::move(consumer)](ByteSpan px, uint32_t w, uint32_t h,
                                                                               uint32_t stride) {
      const uint64_t t0 = now_us();
      consumer(px, w, h, stride);
      stages.note(&Stages::handover, static_cast<double>(now_us() - t0) / 1000);
      if (stages.open()) stages.read([](Stages& s) { return ++s.captured; });
    };
    session::session_start_share(*host.session, "Screen", kW, kH, std::nullopt);
    auto capture = video::screen_capture_start(std::to_string(monitors[0].id), kCaptureFps, std::move(timed), env);
    if (!capture) {
      stop_sessions();
      state.SkipWithError(capture.error().c_str());
      return;
    }
    desktop.start_moving();

    std::optional<bench::EveryCoreBusy> load;
    if (busy) {
      load.emplace(static_cast<unsigned>(host_cpus));
      bench::raise_relay_double();
    }
    std::this_thread::sleep_for(kSettle);
    const auto window_start = Steady::now();
    stages.open_window();
    std::this_thread::sleep_for(kMeasured);
    stages.close_window();
    const double secs = std::chrono::duration<double>(Steady::now() - window_start).count();
    load.reset();
    const session::LinkQuality q = host.states.get().quality;
    (*capture)->stop();
    stop_sessions();

    // The conversion alone, of a captured frame to the size the host sent.
    double convert_ms = 0;
    if (!last_frame.empty() && q.send_w > 0) {
      video::I420Frame out;
      std::vector<double> t;
      for (int i = 0; i < 10; ++i) {
        const uint64_t t0 = now_us();
        video::video_frame_convert(last_frame, kW, kH, kW * 4, q.send_w, q.send_h, out);
        t.push_back(static_cast<double>(now_us() - t0) / 1000);
      }
      convert_ms = quantile(t, 0.5);
    }
    if (had) sched_setaffinity(0, sizeof *had, &*had);

    stages.read([&](Stages& s) {
      const double viewer_fps = static_cast<double>(s.drawn) / secs;
      state.counters["viewer_fps"] = viewer_fps;
      state.counters["received_fps"] = static_cast<double>(s.received) / secs;
      state.counters["encoded_fps"] = static_cast<double>(s.encoded) / secs;
      state.counters["captured_fps"] = static_cast<double>(s.captured) / secs;
      state.counters["drawn_gap_us"] = viewer_fps > 0 ? 1e6 / viewer_fps : 1e9;
      state.counters["grab_ms"] = mean(s.grab);
      state.counters["handover_ms"] = mean(s.handover);
      state.counters["to_encode_ms"] = mean(s.to_encode);
      state.counters["convert_ms"] = convert_ms;
      state.counters["encode_ms"] = mean(s.encode);
      state.counters["to_viewer_ms"] = mean(s.to_viewer);
      state.counters["decode_ms"] = mean(s.decode);
      state.counters["capture_to_draw_ms"] = quantile(s.capture_to_draw, 0.5);
      state.counters["capture_to_draw_p95_ms"] = quantile(s.capture_to_draw, 0.95);
      return 0;
    });
    state.counters["planned_fps"] = q.video_fps;
    state.counters["sent_fps"] = q.video_fps_sent;
    state.counters["send_w"] = q.send_w;
    state.counters["host_cpus"] = host_cpus;
    state.SetLabel(q.path + ", " + q.encoder);
  }
}

BENCHMARK(BM_ScreenShareToViewer)
    ->ArgNames({"quic", "cores", "busy", "view"})
    ->ArgsProduct({{0, 1}, {0, 4, 2}, {0, 1}, {0, 1280}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
