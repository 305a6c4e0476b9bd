// The own screen share on a private X server: the real capture reaches the
// session's encoder, the protected main window shows black in the pictures,
// and the pointer read from the server is sent to the room.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop/bridge/share_bodies.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/bridge/tests/host_room.h"
#include "platform/audio/sleep.h"
#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_pointer.h"
#include "platform/x11/x11_window_list.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/video/fake_video_encoder.h"
#include "testing/x11/test_window_process.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;

// Starts a share through cmd_start_share with the capture, sleep and pointer ports wired to an
// Xvfb display, then reads the outcome in three places: the fake encoder's log, the app's latest
// preview and the messages sent to the room. The windows and the pointer are placed before the
// share starts, because pictures and cursor are judged by fixed coordinates. After the stop it
// waits for the app's threads to end and checks that the app's reference count is back where it
// began.
TEST(ShareX11Test, TheRealCaptureReachesTheEncoderWithoutTheMainWindow) {
  HV_REQUIRE_TOOLS("Xvfb");
  hv::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  const std::string display = xvfb.display();
  auto list = platform::X11WindowList::connect(display.c_str());
  ASSERT_TRUE(list) << list.error();
  auto pointer = platform::X11Pointer::connect(display.c_str());
  ASSERT_TRUE(pointer) << pointer.error();
  auto env = std::make_shared<video::CaptureEnvironment>(platform::x11_capture_environment(**list));
  env->unsupported = [] { return std::string(); };  // the display is named here, not in $DISPLAY
  env->open_source = [display](int64_t monitor) -> Result<std::unique_ptr<video::FrameSource>, std::string> {
    auto source = platform::X11FrameSource::open(monitor, display.c_str());
    if (!source) return Unexpected(source.error());
    return std::unique_ptr<video::FrameSource>(std::move(*source));
  };
  std::shared_ptr<platform::X11Pointer> reader = std::move(*pointer);
  // Declared before the fixture because the sleep port captures it by reference: locals are
  // destroyed in reverse order, so the fixture goes first.
  hv::testing::Notifier paced;
  BridgeFixture f([&](shell::AppParts& parts) {
    parts.ports.capture = env;
    // The real pause is kept, so loops run at their own pace; the notification after it lets the
    // wait at the end look again after each round.
    parts.ports.sleep = [&paced](std::chrono::steady_clock::duration d) {
      platform::thread_sleep(d);
      paced.notify();
    };
    parts.ports.pointer = [reader]() -> std::optional<platform::PhysicalPosition> {
      auto at = reader->position();
      if (!at) return std::nullopt;
      return platform::PhysicalPosition{at->first, at->second};
    };
  });
  // Counted before the share starts, so a thread or callback that still holds the app at the end
  // shows up as a higher number.
  const long app_holders = f.app_ptr().use_count();
  // A red window at the top left, mostly under the main window, and a green one.
  hv::testing::TestWindow red(display, {"--colour", "ff0000", "--geometry", "150x100+0+0"});
  hv::testing::TestWindow green(display, {"--colour", "00ff00", "--geometry", "100x100+200+100"});
  ASSERT_NE(red.id(), 0);
  ASSERT_NE(green.id(), 0);
  auto main = f.app().handle()->window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->set_physical_position(0, 0).ok());
  ASSERT_TRUE(main->set_physical_size(120, 80).ok());
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_warp_pointer(c, XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 0, 0, 160, 120);
  // The warp is only buffered so far. Asking for a reply flushes it, and the server handles one
  // connection's requests in order, so the pointer has moved once the reply is here. The caller
  // owns an xcb reply, hence the free.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  auto encoder = std::make_shared<hv::testing::FakeEncoderState>();
  {
    HostRoom room(f, [encoder](uint32_t, float, uint8_t) { return hv::testing::fake_encoder(encoder); });
    ASSERT_EQ(cmd_start_share(f.app(), ""), BodyResult::none());
    EXPECT_TRUE(main->content_protected());
    ASSERT_TRUE(room.relay().wait_until([&] { return encoder->num_encodes() > 0; }));
    std::vector<hv::testing::FakeEncode> encodes = encoder->take_encodes();
    EXPECT_EQ(encodes[0].width, 320u);
    EXPECT_EQ(encodes[0].height, 240u);
    ASSERT_TRUE(room.relay().wait_until([&] { return f.app().latest_preview->get() != nullptr; }));
    // Fetched once, so the three pixels below come from the same picture.
    auto preview = f.app().latest_preview->get();
    ASSERT_EQ(preview->width, 320u);
    // Four bytes a pixel, rows without padding: (250, 150) starts at byte (150 * 320 + 250) * 4 =
    // 193000. The alpha byte is left out.
    const auto rgb = [&](uint32_t x, uint32_t y) {
      const uint8_t* p = preview->rgba.data() + (size_t(y) * preview->width + x) * 4;
      return Bytes(p, p + 3);
    };
    EXPECT_EQ(rgb(250, 150), (Bytes{0, 0xff, 0})) << "the green window shows";
    EXPECT_EQ(rgb(10, 10), (Bytes{0, 0, 0})) << "the protected main window is black";
    EXPECT_EQ(rgb(130, 10), (Bytes{0xff, 0, 0})) << "beside it the red window shows";
    // The pointer at the middle of the 320 × 240 display.
    ASSERT_TRUE(room.wait_sent("cursor", 1));
    // Positions are scaled so that the last pixel maps to 65535: 160 * 65535 / 319 = 32870.2 and
    // 120 * 65535 / 239 = 32904.6, each rounded to the nearest.
    EXPECT_EQ(room.sent_of("cursor")[0], (nlohmann::json{{"t", "cursor"}, {"x", 32870}, {"y", 32905}}));
    EXPECT_EQ(cmd_stop_share(f.app()), BodyResult::none());
    EXPECT_FALSE(main->content_protected());
  }
  // The watchdog ends at its next round.
  f.app().share_target->with([&](auto&) { ++f.app().share_generation; });
  // At most 400 waits of 50 ms, about 20 s. The short timeout matters because a thread may end
  // without another paced sleep to notify.
  for (int i = 0; i < 400 && f.app().threads.running() > 0; ++i)
    (void)paced.wait([&] { return f.app().threads.running() == 0; }, std::chrono::milliseconds(50));
  EXPECT_EQ(f.app().threads.running(), 0u);
  EXPECT_EQ(f.app_ptr().use_count(), app_holders);
}

}  // namespace
}  // namespace hv::bridge
