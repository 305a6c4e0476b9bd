/*
 * These tests drive the real capture thread with a scripted source, a window list in memory and a
 * clock that moves only when told to. Each pass takes the next step of the script, hands a picture
 * to the consumer if there is one and then calls the fixture's sleep, which advances the clock and
 * wakes the waiting test. Tests wait for a number of frames or sleeps, stop the capture and only
 * then read the recorded vectors without the lock.
 */
#include "desktop/video/screen_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/video/veil.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/video/memory_window_list.h"
#include "testing/video/scripted_frame_source.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;
using hv::testing::MemoryWindowList;
using hv::testing::ScriptedFrameSource;
using R = ScreenRect;

// One picture as the consumer got it. Only the top left pixel is kept, as four bytes in the order
// blue, green, red, alpha.
struct Delivered {
  uint32_t width, height;
  Bytes first_pixel;
};

// A capture over a scripted source, a window list in memory and a fake
// clock that each pass's sleep advances.
class CaptureFixture {
 public:
  // The one monitor has the number 7, hence the target "7" in the tests, and the source reports
  // the same rectangle.
  explicit CaptureFixture(R monitor = R{0, 0, 640, 480}) : source(monitor) {
    windows.monitor_list = {{7, "A", monitor, true}};
    // An empty text means that capture is supported; other text is the reason for refusing.
    env.unsupported = [] { return std::string(); };
    env.windows = &windows;
    // Each start gets its own thin wrapper around the fixture's source, so the script and its
    // record of calls outlive the capture that owns the wrapper.
    env.open_source = [this](int64_t monitor) -> Result<std::unique_ptr<FrameSource>, std::string> {
      opened_monitor = monitor;
      return std::unique_ptr<FrameSource>(std::make_unique<Forward>(source));
    };
    env.clock = &clock;
    // Runs on the capture thread and does not really wait, so passes follow each other as fast as
    // the thread can go. The lock is released before the notification because the tests' wait
    // conditions take it themselves.
    env.sleep = [this](Clock::Duration d) {
      {
        std::lock_guard lock(mu);
        sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      }
      clock.advance(d);
      notifier.notify();
    };
  }

  // The veil rules the next start is given.
  std::vector<std::string> veil;
  // The consumer holds `gone` by shared pointer, so ConsumerGone's destructor runs once, when the
  // last copy of the consumer is dropped, however often the function object was copied.
  Result<std::unique_ptr<ScreenCapture>, std::string> start(std::string_view target, uint32_t fps = 30) {
    auto gone = std::make_shared<ConsumerGone>(*this);
    return screen_capture_start(target, fps, [this, gone](ByteSpan p, uint32_t w, uint32_t h, uint32_t) {
      {
        std::lock_guard lock(mu);
        // The bytes are copied, so a recorded frame does not depend on the capture's buffer after
        // the call.
        frames.push_back({w, h, Bytes(p.begin(), p.begin() + 4)});
      }
      notifier.notify();
    }, env, veil);
  }
  // Waits until `capture` has ended by itself. Its thread marks the end just
  // after it dropped the consumer, whose end wakes this wait; the mark
  // itself wakes nobody, so the last step looks again until it shows.
  bool wait_ended(const ScreenCapture& capture) {
    // The counter only grows, so this wait suits the first capture of a fixture; after an earlier
    // one ended, it would be met at once.
    if (!notifier.wait([&] { return consumers_gone.load() > 0; })) return false;
    const auto until = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
    while (!capture.has_ended()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  size_t frame_count() {
    std::lock_guard lock(mu);
    return frames.size();
  }
  size_t sleep_count() {
    std::lock_guard lock(mu);
    return sleeps.size();
  }

  // The count goes up before the notification, so a woken test finds it changed. The reference
  // requires the fixture to outlive the capture, which holds in tests that declare the fixture
  // first.
  struct ConsumerGone {
    explicit ConsumerGone(CaptureFixture& f) : fx(f) {}
    CaptureFixture& fx;
    ~ConsumerGone() {
      ++fx.consumers_gone;
      fx.notifier.notify();
    }
  };

  // The capture owns its source; the fixture keeps the script.
  class Forward final : public FrameSource {
   public:
    explicit Forward(ScriptedFrameSource& s) : s_(s) {}
    // Passes on whether the cursor is to be drawn; the source records this flag for the cursor
    // test.
    Result<Next, std::string> next_frame(bool c) override { return s_.next_frame(c); }
    ScreenRect monitor_rect() override { return s_.monitor_rect(); }

   private:
    ScriptedFrameSource& s_;
  };

  MemoryWindowList windows;
  ScriptedFrameSource source;
  hv::testing::FakeClock clock;
  CaptureEnvironment env;
  hv::testing::Notifier notifier;
  // Guards `frames` and `sleeps`, which the capture thread appends to while a test may be counting
  // them.
  std::mutex mu;
  std::vector<Delivered> frames;
  std::vector<std::chrono::milliseconds> sleeps;
  int64_t opened_monitor = 0;
  std::atomic<int> consumers_gone{0};
};

// A lone sign or a second sign is an invalid digit, while a number beyond 64 bits is too large or
// too small according to its sign. The last check uses a valid target, so only the missing support
// can refuse it.
TEST(ScreenCaptureTest, RefusesBadTargetsAndUnsupportedMachines) {
  const struct {
    const char* target;
    const char* want;
  } kCases[] = {
      {"", "cannot parse integer from empty string"},
      {"w:", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"w:+", "invalid digit found in string"},
      {"w:12ab", "invalid digit found in string"},
      {"w:+-5", "invalid digit found in string"},
      {"99999999999999999999", "number too large to fit in target type"},
      {"-99999999999999999999", "number too small to fit in target type"},
  };
  CaptureFixture fx;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    auto r = fx.start(c.target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  fx.env.unsupported = [] { return std::string("screen capture needs an X11 session"); };
  EXPECT_EQ(fx.start("7").error(), "screen capture needs an X11 session");
}

TEST(ScreenCaptureTest, PacesPassesByTheRate) {
  // The interval is 1000 divided by the rate in whole milliseconds, with the rate held between 1
  // and 60: 7 gives 142, 0 counts as 1 and gives 1000, 500 counts as 60 and gives 16.
  for (auto [fps, interval] : {std::pair{30u, 33ms}, {0u, 1000ms}, {500u, 16ms}, {7u, 142ms}}) {
    SCOPED_TRACE(fps);
    CaptureFixture fx;
    fx.source.push_frame(640, 480, 0xff112233);
    auto capture = fx.start("7", fps);
    ASSERT_TRUE(capture);
    // Three sleeps are awaited because the third is checked below. The script has one picture, so
    // the later passes find nothing new but must keep the same pace.
    ASSERT_TRUE(fx.notifier.wait([&] { return fx.sleep_count() >= 3; }));
    (*capture)->stop();
    EXPECT_EQ(fx.sleeps[0], interval);
    EXPECT_EQ(fx.sleeps[2], interval);
    EXPECT_EQ(fx.opened_monitor, 7);
    ASSERT_EQ(fx.frames.size(), 1u) << "no frame while nothing changes";
    EXPECT_EQ(fx.frames[0].width, 640u);
    // The scripted value 0xff112233 lies in memory with its lowest byte first, which gives 33 22
    // 11 ff.
    EXPECT_EQ(fx.frames[0].first_pixel, (Bytes{0x33, 0x22, 0x11, 0xff}));
  }
}

TEST(ScreenCaptureTest, ResizeDropsThatPictureWithoutPacing) {
  CaptureFixture fx;
  fx.source.push_frame(640, 480, 0);
  fx.source.push({ScriptedFrameSource::Step::Kind::kResized});
  fx.source.push_frame(320, 240, 0);
  auto capture = fx.start("7");
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.frame_count() == 2 && fx.sleep_count() >= 2; }));
  (*capture)->stop();
  EXPECT_EQ(fx.frames[1].width, 320u);
  // The source is asked once in each pass, so three passes with one unpaced resize make three
  // calls and two sleeps. Further passes add one to both counts and leave the difference at one.
  EXPECT_EQ(fx.source.cursor_calls().size(), fx.sleeps.size() + 1) << "the resize pass did not sleep";
}

TEST(ScreenCaptureTest, EndsByItselfOnAnErrorUntilStopped) {
  CaptureFixture fx;
  auto log = std::make_shared<hv::testing::LogCapture>();
  // Installed before the start so that the message from the capture thread cannot be missed.
  log_set_sink(log);
  fx.source.push({ScriptedFrameSource::Step::Kind::kFail, 0, 0, 0, "grab failed"});
  auto capture = fx.start("7");
  ASSERT_TRUE(capture);
  ASSERT_TRUE(fx.wait_ended(**capture));
  EXPECT_TRUE(log->contains(kCaptureLogTarget, "capture stopped: grab failed"));
  (*capture)->stop();
  // has_ended reports an end that nobody asked for, so stopping clears it even though the thread
  // is already gone. The second stop shows that repeating the call is allowed.
  EXPECT_FALSE((*capture)->has_ended());
  (*capture)->stop();
  log_set_sink(nullptr);
}

TEST(ScreenCaptureTest, CursorSettingAndTheConsumerOnTheCaptureThread) {
  CaptureFixture fx;
  std::string consumer_died_on;
  // Writes down the name of the thread that destroys it, which shows where the capture drops its
  // consumer.
  struct Witness {
    std::string* out;
    ~Witness() { *out = current_thread_name(); }
  };
  // The temporary Witness also writes when it dies, here on the test's thread; the one inside the
  // shared pointer dies later and overwrites that name.
  auto witness = std::make_shared<Witness>(Witness{&consumer_died_on});
  // The pointer is moved into the consumer. A copy left in the test would keep the Witness alive
  // and let it die on the wrong thread.
  auto capture = screen_capture_start("7", 30, [w = std::move(witness)](ByteSpan, uint32_t, uint32_t, uint32_t) {}, fx.env);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.sleep_count() >= 1; }));
  (*capture)->set_cursor_capture(false);
  const size_t before = fx.source.cursor_calls().size();
  // Two further calls are awaited because a pass already under way may have read the old setting
  // before it was changed. The second of them must carry the new one.
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.source.cursor_calls().size() > before + 1; }));
  (*capture)->stop();
  EXPECT_TRUE(fx.source.cursor_calls().front());
  EXPECT_FALSE(fx.source.cursor_calls().back());
  EXPECT_EQ(consumer_died_on, "hv-capture");
}

TEST(ScreenCaptureTest, WindowShareShowsOnlyTheApplication) {
  CaptureFixture fx;
  // The rule names the shared application itself, which must still appear unveiled in its own
  // window share.
  fx.veil = {"app"};
  fx.windows.image_names = {{20, "app"}};
  fx.windows.window_list = {MemoryWindowList::app_window(5, 20, {101, 51, 302, 152})};
  fx.source.push_frame(640, 480, 0xff0000ff);
  auto capture = fx.start("w:5");
  ASSERT_TRUE(capture);
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.frame_count() == 1; }));
  (*capture)->stop();
  // The window is 201 by 101 pixels and the picture 200 by 100: both sides come out even.
  EXPECT_EQ(fx.frames[0].width, 200u);
  EXPECT_EQ(fx.frames[0].height, 100u);
  EXPECT_EQ(fx.frames[0].first_pixel, (Bytes{0xff, 0, 0, 0xff})) << "never veiled";

  CaptureFixture gone;
  // Window 6 is not in the list. The start still succeeds, and the capture then ends by itself.
  auto without_region = gone.start("w:6");
  ASSERT_TRUE(without_region);
  ASSERT_TRUE(gone.wait_ended(**without_region));
}

TEST(ScreenCaptureTest, MonitorShareIsVeiledAndStaysVeiled) {
  CaptureFixture fx;
  fx.veil = {"slack"};
  fx.windows.image_names = {{20, "slack"}};
  fx.windows.window_list = {MemoryWindowList::app_window(5, 20, {0, 0, 100, 100})};
  fx.source.push_frame(640, 480, 0xffffffff);
  auto capture = fx.start("7");
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.frame_count() == 1; }));
  // The monitor can no longer be read: the next refresh keeps the rectangles.
  fx.windows.monitor_list[0].rect.reset();
  // Moves the clock far enough for the rectangles to be due for a refresh before the second
  // picture arrives.
  fx.clock.advance(600ms);
  fx.source.push_frame(640, 480, 0xffffffff);
  ASSERT_TRUE(fx.notifier.wait([&] { return fx.frame_count() == 2; }));
  (*capture)->stop();
  // The window covers the top left corner, so the first pixel takes the veil's grey in place of
  // white.
  EXPECT_EQ(fx.frames[0].first_pixel, (Bytes{58, 58, 58, 255}));
  EXPECT_EQ(fx.frames[1].first_pixel, (Bytes{58, 58, 58, 255}));
}

// The first case becomes 0,0 to 10,10 once the monitor's origin is subtracted. The second ends
// exactly where the monitor begins; left unshifted, it would wrongly cover the first pixel. The
// third starts at the shared window's corner, so it must be shifted by the window's position.
TEST(ScreenCaptureTest, HiddenAreasAreBlackOnMonitorAndWindowShares) {
  // The monitor sits at 1000,0 of the desktop; the hidden area is given in desktop pixels.
  const struct {
    const char* target;
    R hidden;
    Bytes want;
  } kCases[] = {
      {"7", R{1000, 0, 1010, 10}, Bytes{0, 0, 0, 255}},
      {"7", R{0, 0, 1000, 480}, Bytes{0xff, 0, 0, 0xff}},  // beside the monitor: nothing hidden
      {"w:5", R{1101, 51, 1200, 100}, Bytes{0, 0, 0, 255}},  // over the shared window
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.hidden.left));
    CaptureFixture fx(R{1000, 0, 1640, 480});
    fx.windows.window_list = {MemoryWindowList::app_window(5, 20, {1101, 51, 1302, 152})};
    fx.env.hidden_areas = [&c] { return std::vector<R>{c.hidden}; };
    fx.source.push_frame(640, 480, 0xff0000ff);
    auto capture = fx.start(c.target);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(fx.notifier.wait([&] { return fx.frame_count() == 1; }));
    (*capture)->stop();
    EXPECT_EQ(fx.frames[0].first_pixel, c.want);
  }
}

}  // namespace
}  // namespace hv::video
