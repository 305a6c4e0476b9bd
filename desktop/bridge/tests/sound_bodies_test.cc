// The own sound share on the scripted sound back end and a real host
// session: sources, labels and gains, failures that leave nothing running,
// the adjustments and the teardown.
#include "desktop/bridge/sound_bodies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "desktop/bridge/tests/host_room.h"
#include "desktop/session/voice.h"
#include "platform/sound_capture/fake_sound_backend.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using nlohmann::json;

// Calls the sound command bodies directly, without the dispatcher, and checks each start in four
// places: the streams the scripted back end opened, the gains of the live share, the captures and
// spec kept in the app, and the "sound" messages sent to the room. A HostRoom supplies the
// session, so a test that creates one late can first see the answers without it. The back end's
// list of opened streams and the room's list of messages only grow, so the tests remember how far
// they have read. Captures may close on another thread, hence the waits after a stop.
class SoundBodies : public ::testing::Test {
 protected:
  SoundBodies() : f_([this](shell::AppParts& parts) { parts.ports.sound = backend_; }) {
    backend_->set_apps({{"/opt/synth", "Synth", 101}, {"/opt/drums", "Drums", 102}, {"/opt/gone", "Gone", 103}});
    // Process 103 is listed like the others but fails when its stream is opened, which gives a
    // failure after an earlier capture of the same start is already running.
    backend_->script(103, {.open_error = "sound server: the stream failed"});
  }

  // Reads the gains the running share uses now, one for each input. Without a session or without a
  // share the list is empty, so an empty list also serves as proof that nothing is shared.
  std::vector<float> gains() {
    std::vector<float> out;
    if (auto s = shell::app_session(f_.app()); s) {
      if (auto share = session::session_sound_share_handle(**s))
        for (const auto& input : share->inputs()) out.push_back(input->gain.load());
    }
    return out;
  }

  // Declared before f_, whose setup callback copies this pointer into the app's ports while f_ is
  // being built.
  std::shared_ptr<platform::FakeSoundBackend> backend_ = std::make_shared<platform::FakeSoundBackend>();
  BridgeFixture f_;
};

// The display names are fixed whatever ids are passed, so a label shows which names of the spec
// were used and not what the back end calls the process.
audio::SoundSpec spec(std::string mode, std::string app = "", std::string app2 = "", float level1 = 1,
                      float level2 = 1) {
  return {.mode = std::move(mode), .app = std::move(app), .app_name = "Synth", .app2 = std::move(app2),
          .app2_name = "Drums", .exclude = {}, .level1 = level1, .level2 = level2};
}

TEST_F(SoundBodies, SourcesLabelsAndGains) {
  HostRoom room(f_);
  const uint32_t me = uint32_t(getpid());
  // The whole computer is one stream on the test's own process with the flag false; applications
  // are opened by their own pid with true. The same application given twice is opened once but
  // keeps the two-name label. Levels are held to 0 to 2, so 3.5 becomes 2 and -1 becomes 0.
  const struct {
    const char* name;
    audio::SoundSpec spec;
    std::vector<platform::SoundProcess> opened;
    std::string label;
    std::vector<float> gains;
  } kCases[] = {
      {"the whole computer", spec("computer"), {{me, false}}, "Computer sound", {1.0f}},
      {"two applications", spec("app", "/opt/synth", "/opt/drums"), {{101, true}, {102, true}}, "Synth + Drums", {1, 1}},
      {"the same application twice", spec("app", "/opt/synth", "/opt/synth"), {{101, true}}, "Synth + Drums", {1}},
      {"gains clamped", spec("app", "/opt/synth", "/opt/drums", 3.5f, -1.0f), {{101, true}, {102, true}},
       "Synth + Drums", {2, 0}},
  };
  size_t opened_before = 0, announced = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cmd_sound_start(f_.app(), c.spec), BodyResult::none());
    const std::vector<platform::SoundProcess> opened = backend_->opened();
    // opened() still holds the streams of earlier cases, so only the part added by this start is
    // compared.
    EXPECT_EQ(std::vector<platform::SoundProcess>(opened.begin() + ptrdiff_t(opened_before), opened.end()), c.opened);
    opened_before = opened.size();
    EXPECT_EQ(gains(), c.gains);
    EXPECT_EQ(f_.app().sound_captures.get().size(), c.opened.size());
    ASSERT_TRUE(f_.app().sound_share.get());
    // The spec is kept as it was asked for: in the last case it still says 3.5 and -1, although
    // the gains are clamped.
    EXPECT_EQ(*f_.app().sound_share.get(), c.spec);
    // A later start stops the earlier share first, then announces its own.
    const size_t want = announced == 0 ? 1 : announced + 2;
    ASSERT_TRUE(room.wait_sent("sound", want));
    const std::vector<json> sent = room.sent_of("sound");
    EXPECT_EQ(sent.back(), (json{{"t", "sound"}, {"on", true}, {"label", c.label}}));
    if (announced) {
      EXPECT_EQ(sent[announced], (json{{"t", "sound"}, {"on", false}}));
    }
    announced = sent.size();
  }
  // Runs on the two inputs of the last case, whose gains are 2 and 0. Level 7 is clamped to 2 on
  // input 1, and the index 2 is one past the end.
  EXPECT_EQ(cmd_sound_level(f_.app(), 1, 7.0f), BodyResult::none());
  EXPECT_EQ(cmd_sound_level(f_.app(), 0, 0.5f), BodyResult::none());
  EXPECT_EQ(cmd_sound_level(f_.app(), 2, 1.0f), BodyResult::none()) << "past the inputs: nothing";
  EXPECT_EQ(gains(), (std::vector<float>{0.5f, 2.0f}));

  EXPECT_EQ(cmd_sound_stop(f_.app()), BodyResult::none());
  EXPECT_TRUE(f_.app().sound_captures.get().empty());
  EXPECT_FALSE(f_.app().sound_share.get());
  // Counts the captures of the whole test, 1 + 2 + 1 + 2 = 6, so those replaced by a later start
  // must have been closed as well.
  EXPECT_TRUE(backend_->wait_closed(int(opened_before), 10s)) << "every capture stopped on hv-sound-teardown";
  ASSERT_TRUE(room.wait_until_sent_last("sound", json{{"t", "sound"}, {"on", false}}));
}

TEST_F(SoundBodies, ARefusedChoiceLeavesTheRunningShareAlone) {
  HostRoom room(f_);
  ASSERT_EQ(cmd_sound_start(f_.app(), spec("app", "/opt/synth")), BodyResult::none());
  // An application share without an application, a mode in the wrong case and an empty mode. They
  // have to be refused before the earlier captures are stopped, or the checks below would find
  // nothing running.
  for (const audio::SoundSpec& bad : {spec("app"), spec("Computer"), spec("")}) {
    EXPECT_EQ(cmd_sound_start(f_.app(), bad), BodyResult::error(kPickSoundSource));
  }
  EXPECT_EQ(backend_->open_streams(), 1);
  EXPECT_EQ(f_.app().sound_captures.get().size(), 1u);
  EXPECT_EQ(gains().size(), 1u) << "still shared";
}

TEST_F(SoundBodies, AFailingCaptureStopsTheOthersAndTheEarlierShare) {
  HostRoom room(f_);
  // Without an earlier share: the first capture is stopped again, nothing is announced.
  EXPECT_EQ(cmd_sound_start(f_.app(), spec("app", "/opt/synth", "/opt/gone")),
            BodyResult::error("sound server: the stream failed"));
  // Synth had been opened when the second stream failed, so exactly one capture has to be closed
  // again.
  EXPECT_TRUE(backend_->wait_closed(1, 10s));
  EXPECT_EQ(backend_->open_streams(), 0);
  EXPECT_TRUE(room.sent_of("sound").empty());
  // An id that is not in the back end's list gets its own message, distinct from a stream that
  // fails to open.
  EXPECT_EQ(cmd_sound_start(f_.app(), spec("app", "/opt/none")), BodyResult::error("that app is not running any more"));

  // With one running: once its captures are stopped, a failed start ends the share too.
  ASSERT_EQ(cmd_sound_start(f_.app(), spec("app", "/opt/synth")), BodyResult::none());
  // This choice is well formed, so it passes the check that protects a running share and fails
  // only at the second stream, when the earlier captures are already gone.
  EXPECT_EQ(cmd_sound_start(f_.app(), spec("app", "/opt/drums", "/opt/gone")),
            BodyResult::error("sound server: the stream failed"));
  EXPECT_EQ(backend_->open_streams(), 0);
  EXPECT_TRUE(gains().empty()) << "no silent share left announced";
  EXPECT_FALSE(f_.app().sound_share.get());
  ASSERT_TRUE(room.wait_until_sent_last("sound", json{{"t", "sound"}, {"on", false}}));
}

TEST_F(SoundBodies, PolicyVolumeAndTheAppList) {
  // The choice is checked before the session: "Host" is a bad choice even here, while the valid
  // "host" gets as far as the missing session.
  EXPECT_EQ(cmd_sound_policy(f_.app(), "Host"), BodyResult::error("bad choice"));
  EXPECT_EQ(cmd_sound_policy(f_.app(), "host"), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_sound_volume(f_.app(), 2, 0.5f, false), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_sound_level(f_.app(), 0, 1.0f), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_sound_start(f_.app(), spec("computer")), BodyResult::error("not in a session"));
  // Stopping needs no session and succeeds with nothing running, so a caller may stop without
  // asking first.
  EXPECT_EQ(cmd_sound_stop(f_.app()), BodyResult::none());
  // The apps were set as Synth, Drums, Gone and come back in alphabetical order.
  EXPECT_EQ(cmd_sound_apps(f_.app()).text(),
            R"([{"id":"/opt/drums","name":"Drums","pid":102},{"id":"/opt/gone","name":"Gone","pid":103},)"
            R"({"id":"/opt/synth","name":"Synth","pid":101}])");
  HostRoom room(f_);
  EXPECT_EQ(cmd_sound_policy(f_.app(), "everyone"), BodyResult::none());
  EXPECT_EQ(cmd_sound_volume(f_.app(), 2, 0.5f, true), BodyResult::none());
  ASSERT_TRUE(room.wait_sent("sound_policy", 1));
  EXPECT_EQ(room.sent_of("sound_policy")[0], (json{{"t", "sound_policy"}, {"who", "everyone"}}));
}

}  // namespace
}  // namespace hv::bridge
