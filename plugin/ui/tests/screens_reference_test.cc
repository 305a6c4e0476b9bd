// Frames of the main, stage, settings and details screens against their
// reference images, on the scripted port with a fake clock.
#include <functional>

#include <gtest/gtest.h>

#include "platform/plugin_gui/offscreen_surface.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_gui/reference_image.h"
#include "testing/plugin_ui/session_scenes.h"
#include "testing/plugin_ui/ui_frames.h"

namespace hv::plugin::hui {
namespace {

using testing::FakePluginPort;
using Scene = std::function<void(FakePluginPort&, HRoot&)>;

// One picture to check: the scene puts the port and the root into the wanted state, and
// checkFrames draws the result and compares it with the reference image named by file.
struct Frame {
  const char* file;
  Scene scene;
  // Any value but 1 goes through the editor's resize_to_scale before the first frame.
  float scale = 1;
  float scroll = 0;  // applied once the page was laid out
};

void receiving(FakePluginPort& p, HRoot&) { testing::connectedScene(p); }

void listener(FakePluginPort& p, HRoot&) {
  testing::connectedScene(p);
  p.status.client.role = "listener";
}

// Connected once, then the link dropped.
void linkLost(FakePluginPort& p, HRoot& r) {
  testing::connectedScene(p);
  // The root has to see the connected state once, since it remembers an earlier connection.
  // Without this refresh the frame would show a link that never came up, not one that was lost.
  r.refresh();
  p.status.client.state = kReconnecting;
  p.status.client.reconnects = 1;
  // checkFrames moves the clock on by 75 s before the compared frame, which leaves 2200 ms until
  // the retry.
  p.status.client.nextRetryAtMs = nowMs(p.fakeClock) + 75000 + 2200;  // read 75 s later
  p.status.streaming = false;
}

// Gives each frame its own editor, port and root, so no state leaks from one picture to the next.
// The frame is drawn twice: the first pass lays out the page, and the second, after scrolling and
// moving the clock, is compared.
void checkFrames(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.file);
    EditorUi ui;
    testing::FakePluginPort& port = ui.port;
    gui::Editor& editor = ui.editor;
    HRoot& root = *ui.root;
    // Done before the scene runs, so that times a scene derives from the clock, as linkLost does,
    // start from the advanced hour.
    port.fakeClock.advance(std::chrono::hours(1));
    root.refresh();
    f.scene(port, root);
    // Scenes set standalone on the port only; it is carried over to the root here, before the next
    // refresh.
    root.standalone = port.standalone;
    if (f.scale != 1) {
      // A refused resize leaves the function, so the frames after it in the list go unchecked. A
      // picture that differs is only recorded, and the loop goes on.
      ASSERT_TRUE(editor.resize_to_scale(f.scale));
    }
    root.refresh();
    editor.invalidate();
    editor.frame();  // lays out the scrolled pages once
    // The offset is limited to the page's height, which is known only after a frame was drawn, so
    // setting it earlier would not hold. The mask keeps the index within four entries.
    root.scrollOffset[static_cast<size_t>(root.screen) & 3] = f.scroll;
    root.refresh();
    // Moved after the last explicit refresh and before the second frame, so running times are
    // drawn from the clock as it stands at drawing: 75 s is 01:15.
    port.fakeClock.advance(std::chrono::seconds(75));  // the stage counter reads 01:15
    editor.invalidate();
    editor.frame();
    EXPECT_TRUE(hv::testing::matches_reference(editor.surface().image(),
                                               std::string(HV_SOURCE_DIR "/plugin/ui/tests/reference/") + f.file,
                                               HV_TEST_OUTPUT_DIR));
  }
}

TEST(ScreensReferenceTest, Main) {
  checkFrames({
      {"main_no_notice.png", receiving},
      {"main_mono.png",
       [](FakePluginPort& p, HRoot&) {
         testing::onAirScene(p);
         p.inputs = 1;
       }},
      {"main_link_lost.png", linkLost},
      {"main_stopped.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         p.status.client.state = kStopped;
         p.status.client.status = "The owner removed you from this session";
       }},
      {"main_pasted_link.png",
       [](FakePluginPort& p, HRoot&) {
         // A session joined by link has no sid and no row in the list; joined alone has to bring
         // up the main body, even when signed out.
         testing::connectedScene(p);
         p.sid.clear();
         p.joined = true;
         p.account.sessions.clear();
       }},
      {"main_standalone.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         p.standalone = true;
       }},
      {"main_no_health_strip.png",
       [](FakePluginPort& p, HRoot&) {
         // A host name long enough for a second body line pushes the strip past 716.
         testing::connectedScene(p);
         p.status.client.hostName = "Alexandra Montgomery-Fitzgerald of the Late Night Studio";
         p.status.client.recorders = {"Ben Okafor", "Cleo"};
       }},
  });
}

// No scene here sets the root's screen, so these frames show the same screen as those of Main and
// vary only what the port reports.
TEST(ScreensReferenceTest, Stage) {
  // Builds a scene for a number of other people. It is captured by value because the scene runs
  // after on() has returned. The file names count one more than the argument: on(2) draws
  // stage_on_air_3.png.
  auto on = [](int others) {
    return [others](FakePluginPort& p, HRoot&) { testing::onAirScene(p, others); };
  };
  checkFrames({
      {"stage_on_air_alone.png",
       [](FakePluginPort& p, HRoot&) {
         testing::onAirScene(p, 0);
         // Cuts the list to its first peer, which is what sets this frame apart from
         // stage_on_air_1.png.
         p.status.client.peers.resize(1);
       }},
      {"stage_on_air_1.png", on(0)},
      {"stage_on_air_3.png", on(2)},
      {"stage_on_air_5.png", on(4)},
      {"stage_listener_hearing.png", listener},
      {"stage_listener.png",
       [](FakePluginPort& p, HRoot& r) {
         listener(p, r);
         p.status.streaming = false;
       }},
      {"stage_own_daw.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         // The host's uid is the only difference from stage_waiting_for_audio.png, which is also
         // connected without a stream.
         p.status.client.hostUid = 10;
         p.status.streaming = false;
       }},
      {"stage_nobody_hosts.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         // Both host fields are cleared, unlike in the host-away frame below, where they keep
         // naming a host.
         p.status.client.hostPeer = 0;
         p.status.client.hostUid = 0;
         p.status.streaming = false;
       }},
      {"stage_host_away.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         // Takes out the second peer, so connectedScene has to supply at least two. The host
         // fields stay set, so the status names a host while the list of peers is one short.
         p.status.client.peers.erase(p.status.client.peers.begin() + 1);
         p.status.streaming = false;
       }},
      {"stage_someone_else_hosts.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         // Only this parameter differs from the waiting-for-audio frame; the host and the peers
         // are the same.
         p.params[PluginPort::kMode].value = 0;
         p.status.streaming = false;
       }},
      {"stage_hearing.png", receiving},
      {"stage_waiting_for_audio.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         p.status.streaming = false;
       }},
      {"stage_joining.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         p.status.client.state = kConnecting;
         p.status.streaming = false;
       }},
      {"stage_two_recorders.png",
       [](FakePluginPort& p, HRoot&) {
         testing::connectedScene(p);
         p.status.client.recorders = {"Ben Okafor", "Cleo"};
       }},
  });
}

TEST(ScreensReferenceTest, Settings) {
  // Shared by the signed-in frames, which call it from their own scenes after choosing the screen.
  auto signedIn = [](FakePluginPort& p, HRoot&) {
    p.account.state = SignInState::signedIn;
    p.account.userName = "Sam Reyes";
    p.account.userHandle = "sam";
  };
  // Far more than the page's height, so the limit on scrolling puts the page at its end whatever
  // its exact length.
  constexpr float kBottom = 10000;
  checkFrames({
      {"settings_top.png", [](FakePluginPort&, HRoot& r) { r.screen = 1; }},
      {"settings_bottom_signed_out.png",
       [](FakePluginPort&, HRoot& r) { r.screen = 1; }, 1, kBottom},
      {"settings_bottom_signed_in.png",
       [=](FakePluginPort& p, HRoot& r) {
         r.screen = 1;
         signedIn(p, r);
       },
       1, kBottom},
      {"settings_bottom_via_app.png",
       [=](FakePluginPort& p, HRoot& r) {
         r.screen = 1;
         signedIn(p, r);
         p.account.viaApp = true;
       },
       1, kBottom},
      {"settings_panel_link.png",
       [=](FakePluginPort& p, HRoot& r) {
         r.screen = 1;
         r.advancedOpen = true;
         r.pasteText = "halvern.app/session/AbCdEf...";
         p.link = "halvern-session://join?relay=x";
       },
       1, kBottom},
      {"settings_panel_error.png",
       [](FakePluginPort&, HRoot& r) {
         r.screen = 1;
         r.advancedOpen = true;
         r.pasteText = "This does not look like a Halvern session link";
       },
       1, kBottom},
      {"settings_output_device.png",
       [](FakePluginPort& p, HRoot& r) {
         r.screen = 1;
         // Reaches the root through checkFrames. The fixed offset of 300 shows a part within the
         // page instead of its end.
         p.standalone = true;
       },
       1, 300},
      {"settings_size_125.png", [](FakePluginPort&, HRoot& r) { r.screen = 1; }, 1.25f},
      {"settings_size_150.png", [](FakePluginPort&, HRoot& r) { r.screen = 1; }, 1.5f},
      {"settings_size_200.png", [](FakePluginPort&, HRoot& r) { r.screen = 1; }, 2.0f},
  });
}

TEST(ScreensReferenceTest, Details) {
  // Builds the scene for one direction, connection state and round trip. The good and the
  // not-connected frames share 42 ms, so only the state separates them; the amber frames change
  // only the time, to 180 ms.
  auto details = [](bool send, int32_t state, double rtt) {
    return [=](FakePluginPort& p, HRoot& r) {
      if (send) {
        testing::onAirScene(p);
      } else {
        testing::connectedScene(p);
      }
      // Written after the scene, so that these values replace whatever it put there.
      p.status.client.state = state;
      p.status.client.roundTripMs = rtt;
      r.screen = 2;
    };
  };
  checkFrames({
      {"details_good_receive.png", details(false, kConnected, 42)},
      {"details_good_send.png", details(true, kConnected, 42)},
      {"details_amber_receive.png", details(false, kConnected, 180)},
      {"details_amber_send.png", details(true, kConnected, 180)},
      {"details_not_connected_receive.png", details(false, kReconnecting, 42)},
      {"details_not_connected_send.png", details(true, kReconnecting, 42)},
      // Wide values narrow every help column that can wrap (the rate's only
      // past 10 Pbit/s); with the one-line "People" row, which would need a
      // value of millions of people to wrap, this is the tallest page
      // (648 px), which stays in its 660 px view, so the wheel leaves it at
      // the top.
      {"details_tallest.png",
       [=](FakePluginPort& p, HRoot& r) {
         // Builds the ordinary receiving scene and runs it at once; the wide values have to
         // follow, or the scene could overwrite them.
         details(false, kConnected, 183456)(p, r);
         p.status.codecLabel = "Opus 510 kbps, 48 kHz stereo";
         // 1e13 kbit/s is 1e16 bit/s, or 10 Pbit/s.
         p.status.kbps = 1e13;
         p.status.bufferMs = 12345;
         p.status.lossPct = 12.5;
       },
       1, 10000},
  });
}

}  // namespace
}  // namespace hv::plugin::hui
