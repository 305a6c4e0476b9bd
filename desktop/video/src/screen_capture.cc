/*
 * Captures a monitor or one application's window on a thread of its own and hands the frames to a
 * consumer. screen_capture_start parses the target, builds a CaptureLoop and moves it into the
 * thread; the loop pulls frames from a source, blanks hidden areas, then either veils the whole
 * monitor picture or crops it to the application's region before delivery. The owner and the
 * thread talk only through the atomic flags in Shared. Stopping sets a flag and joins, so it waits
 * for the pass in progress.
 */
#include "desktop/video/screen_capture.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/video/veil.h"

namespace hv::video {

// Held by shared_ptr from both the ScreenCapture and its thread. The owner writes stop and cursor,
// the thread writes finished.
struct ScreenCapture::Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> cursor{true};
  std::atomic<bool> finished{false};
};

namespace {

using namespace std::chrono_literals;
constexpr auto kVeilRefresh = 500ms;
constexpr auto kRegionRefresh = 250ms;

struct Target {
  bool window = false;
  int64_t id = 0;
};

// Paints the part of `rect` (frame pixels) inside the frame opaque black.
void blank_rect(MutableByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& rect) {
  const ScreenRect r = intersect(rect, ScreenRect{0, 0, int32_t(std::min<uint32_t>(width, INT32_MAX)),
                                                  int32_t(std::min<uint32_t>(height, INT32_MAX))});
  if (r.empty()) return;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    const size_t row = size_t(y) * stride;
    // Ends the painting at the first row that would run past the buffer, so a short buffer or a
    // large stride can't cause a write outside it.
    if (row + size_t(r.right) * 4 > pixels.size()) return;
    for (int64_t x = r.left; x < r.right; ++x) {
      uint8_t* px = pixels.data() + row + size_t(x) * 4;
      px[0] = px[1] = px[2] = 0;
      px[3] = 255;
    }
  }
}

class CaptureLoop {
 public:
  CaptureLoop(Target target, uint32_t fps, CaptureConsumer consumer, CaptureEnvironment env,
              std::shared_ptr<ScreenCapture::Shared> shared, std::vector<std::string> veil_rules)
      : veil_rules_(std::move(veil_rules)),
        target_(target),
        interval_(capture_frame_interval(fps)),
        consumer_(std::move(consumer)),
        env_(std::move(env)),
        shared_(std::move(shared)) {}

  Status<std::string> run() {
    int64_t monitor = target_.id;
    if (target_.window) {
      // A window is cut out of the picture of its monitor, so that monitor must be known before a
      // source can be opened.
      auto region = window_info(*env_.windows, target_.id);
      if (!region) return std::string("the window has no region to capture");
      monitor = region->monitor;
    }
    auto source = env_.open_source(monitor);
    if (!source) return source.error();
    const std::vector<std::string>& rules = veil_rules_;
    const bool veil = !target_.window && !rules.empty();
    const auto start = env_.clock->now();
    // Starting one second in the past makes both refresh tests, 500 ms and 250 ms, pass on the
    // first frame.
    auto last_veil = start - 1s, last_region = start - 1s;
    std::vector<ScreenRect> covered;
    std::optional<AppRegion> region;
    ProcessNameCache names;
    // These live outside the loop so that their storage can be reused from frame to frame.
    Bytes crop, scratch;

    for (;;) {
      if (shared_->stop.load(std::memory_order_acquire)) return {};
      const auto pass = env_.clock->now();
      auto next = (*source)->next_frame(shared_->cursor.load(std::memory_order_relaxed));
      if (!next) return next.error();
      if (next->kind == FrameSource::Next::Kind::kResized) continue;  // that picture is dropped, no pacing
      if (next->kind == FrameSource::Next::Kind::kFrame) {
        CapturedFrame f = next->frame;
        // Done before the two kinds of target part ways, so both the monitor picture and the
        // window crop are made from blanked pixels. The areas are in screen coordinates and are
        // mapped to the frame's size first.
        if (env_.hidden_areas) {
          const ScreenRect screen = (*source)->monitor_rect();
          for (const ScreenRect& area : env_.hidden_areas())
            blank_rect(f.pixels, f.width, f.height, f.stride, map_to_frame(area, screen, f.width, f.height));
        }
        if (!target_.window) {
          if (veil) {
            if (pass - last_veil >= kVeilRefresh) {
              // A monitor that can't be read keeps the last rectangles: no frame leaves unveiled.
              if (auto found = find_veil_rects(*env_.windows, monitor, f.width, f.height, rules, names))
                covered = std::move(*found);
              last_veil = pass;
            }
            // Each frame brings new pixels, so the painting is repeated every time; only the
            // search for rectangles is limited to once in 500 ms.
            for (const ScreenRect& r : covered) veil_paint(f.pixels, f.width, f.height, f.stride, r);
          }
          deliver_frame(f.pixels, f.width, f.height, f.stride, scratch, consumer_);
        } else {
          if (pass - last_region >= kRegionRefresh) {
            // The result replaces the old region even when it is empty. While the window has no
            // region, frames are read but not delivered.
            region = app_region_in_frame(*env_.windows, target_.id, (*source)->monitor_rect(), f.width, f.height);
            last_region = pass;
          }
          if (region) {
            const FrameSize size = crop_app_region(f.pixels, f.width, f.height, f.stride, region->box, region->pieces, crop);
            // The crop is packed without row padding, so its stride is the width times 4 bytes.
            if (size.width && size.height) deliver_frame(crop, size.width, size.height, size_t(size.width) * 4, scratch, consumer_);
          }
        }
      }
      const auto spent = env_.clock->now() - pass;
      // Sleeps only for what is left of the interval: at 30 frames a second it is 33 ms, so a pass
      // of 12 ms sleeps 21 ms. A pass that took longer starts the next one at once.
      if (spent < interval_) env_.sleep(interval_ - spent);
    }
  }

 private:
  const std::vector<std::string> veil_rules_;
  Target target_;
  std::chrono::milliseconds interval_;
  CaptureConsumer consumer_;
  CaptureEnvironment env_;
  std::shared_ptr<ScreenCapture::Shared> shared_;
};

}  // namespace

// The rate is held to 1..60 first, so 0 can't divide by zero and gives 1000 ms. The division drops
// the fraction: 30 gives 33 ms, and both 60 and 144 give 16 ms.
std::chrono::milliseconds capture_frame_interval(uint32_t frames_per_second) {
  const uint32_t rate = std::clamp<uint32_t>(frames_per_second, 1, 60);
  return std::chrono::milliseconds(1000 / rate);
}

ScreenCapture::~ScreenCapture() { stop(); }

// Can be called again, since a joined thread is no longer joinable. It must not be called on the
// capture thread, for instance from the consumer, because a thread can't join itself.
void ScreenCapture::stop() {
  shared_->stop.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

// True only when the loop ended by itself; after stop() it is false, even though the thread has
// finished.
bool ScreenCapture::has_ended() const {
  if (shared_->stop.load()) return false;
  return shared_->finished.load(std::memory_order_acquire);
}

// Read once per pass, so a change shows from the next frame on. No other data depends on the flag,
// hence the relaxed order.
void ScreenCapture::set_cursor_capture(bool on) { shared_->cursor.store(on, std::memory_order_relaxed); }

void ScreenCapture::set_source_rect(double, double, double, double) {}

Result<std::unique_ptr<ScreenCapture>, std::string> screen_capture_start(std::string_view target,
                                                                        uint32_t frames_per_second,
                                                                        CaptureConsumer consumer,
                                                                        const CaptureEnvironment& environment,
                                                                        std::vector<std::string> veil_rules) {
  if (std::string why = environment.unsupported ? environment.unsupported() : std::string(); !why.empty())
    return Unexpected(why);
  Target t;
  // "w:123" names window 123, while a bare "123" names monitor 123.
  t.window = target.starts_with("w:");
  auto id = parse_target_number(t.window ? target.substr(2) : target);
  if (!id) return Unexpected(id.error());
  t.id = *id;
  std::unique_ptr<ScreenCapture> capture(new ScreenCapture());
  capture->shared_ = std::make_shared<ScreenCapture::Shared>();
  auto loop = std::make_unique<CaptureLoop>(t, frames_per_second, std::move(consumer), environment, capture->shared_,
                                           std::move(veil_rules));
  try {
    // The thread holds its own reference to the flags, because it still writes finished after the
    // loop and the loop's reference are gone.
    capture->thread_ = std::thread([loop = std::move(loop), shared = capture->shared_]() mutable {
      set_current_thread_name("hv-capture");
      if (auto done = loop->run(); !done) log_warn(kCaptureLogTarget, "capture stopped: {}", done.error());
      loop.reset();  // the consumer goes on this thread
      // Set last, so whoever sees has_ended() return true knows that the consumer has already been
      // destroyed.
      shared->finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return Unexpected(std::string(e.what()));
  }
  return capture;
}

}  // namespace hv::video
