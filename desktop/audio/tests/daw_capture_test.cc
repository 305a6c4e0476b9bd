/*
 * Checks how a DAW is recognised among the sounding apps, and how DawCaptureRounds starts, keeps
 * and drops the capture of it. The fixture moves a fake clock and runs one round at a time against
 * FakeHost, which plays both host and session. A round reads the wishes and the share choice from
 * that host and leaves its state in the program mix, where the tests read it back. Searches are 5
 * s apart, so many tests step to 1 ms before the due time and then onto it.
 */
#include "desktop/audio/daw_capture.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/sound_capture/fake_sound_backend.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;
using enum DawCaptureState;

constexpr std::string_view kTarget = "hv_engine::program";

// Ids are trimmed and compared without case, and both kinds of path separator work. A known name
// must not match as a mere beginning of a longer word: "live" is a host, "livestream" is not.
TEST(DawAppLookup, FindsKnownHostsByIdFileOrName) {
  const struct {
    const char* id;
    const char* name;
    std::optional<std::string> want;
  } kCases[] = {
      {"  COM.Ableton.Live.11 ", "", "ableton live"},
      {"com.bitwig.studio", "x", "bitwig studio"},
      {"C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe", "Fl64", "fl studio"},
      {"C:\\Program Files\\Ableton\\Live 12 Suite\\Program\\Ableton Live 12 Suite.exe", "Ableton Live 12 Suite",
       "ableton live"},
      {"C:/Steinberg/Cubase 13/Cubase13.exe", "Cubase13", "cubase"},
      {"/opt/cubase13", "Tool", std::nullopt},  // a file-name prefix counts only with ".exe"
      {"/opt/REAPER/reaper", "Reaper", "reaper"},
      {"/opt/bitwig-studio/bin/BitwigStudio", "Bitwig Studio", "bitwig studio"},
      {"/usr/bin/live", "Live", "ableton live"},
      {"/usr/bin/livestream", "Livestream", std::nullopt},
      {"/usr/lib/firefox/firefox", "Firefox", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(daw_app_lookup(c.id, c.name), c.want);
  }
}

// The Linux hosts by their executables as /proc shows them (the link's
// file, or the process name cut to 15 bytes), and the hosts under Wine by
// the Windows program Wine runs.
TEST(DawAppLookup, FindsTheLinuxHostsByTheirExecutables) {
  // The second case is the first one's file name cut to 15 bytes, which loses the final 0. A
  // version may follow the host's name, but "-vst3-scanner" or "-single" makes it another program.
  const struct {
    const char* id;
    std::optional<std::string> want;
  } kCases[] = {
      {"/usr/lib/ardour7/ardour-7.3.0~ds0", "ardour"},
      {"ardour-7.3.0~ds", "ardour"},
      {"/opt/Ardour-8.12.0/bin/ardour-8.12.0", "ardour"},
      {"/usr/bin/ardour8", "ardour"},
      {"/opt/Mixbus10/bin/mixbus10", "mixbus"},
      {"/opt/Mixbus32C-9.2.0/bin/mixbus32c-9.2.0", "mixbus"},
      {"/usr/bin/qtractor", "qtractor"},
      {"/usr/bin/lmms", "lmms"},
      {"/tmp/.mount_lmms/usr/bin/LMMS", "lmms"},
      {"/usr/bin/rosegarden", "rosegarden"},
      {"/usr/bin/muse4", "muse"},
      {"/usr/bin/muse3", "muse"},
      {"/usr/bin/zrythm", "zrythm"},
      {"/usr/local/lib/renoise-3.4.3/renoise", "renoise"},
      {"/usr/bin/Waveform13", "waveform"},
      {"/opt/Waveform 12/Waveform 12", "waveform"},
      {"/usr/bin/tracktion7", "waveform"},
      {"carla", "carla"},
      {"/usr/share/carla/carla-rack", "carla"},
      {"/usr/share/carla/carla-patchbay", "carla"},
      {"C:\\Program Files\\REAPER (x64)\\reaper.exe", "reaper"},
      {"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe", "cubase"},
      {"C:\\Program Files\\LMMS\\lmms.exe", "lmms"},
      {"Renoise.exe", "renoise"},
      // Their helpers and look-alikes are not hosts.
      {"/usr/lib/ardour7/ardour-vst3-scanner", std::nullopt},
      {"/usr/lib/ardour7/hardour-7.3.0~ds0", std::nullopt},
      {"/usr/bin/musescore", std::nullopt},
      {"/usr/bin/carla-single", std::nullopt},
      {"/usr/lib/wine/wine64-preloader", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    // The empty name leaves the id as the only thing that can match.
    EXPECT_EQ(daw_app_lookup(c.id, ""), c.want);
  }
}

// The results are indexes into `apps`. The reported host is trimmed and picks index 2 though index
// 1 is known too; with no report, or one that isn't running, the first known host wins. An app
// list without a known host gives nothing.
TEST(DawAppIdentify, ReportedHostWinsElseTheFirstKnownHost) {
  const std::vector<SoundApp> apps = {
      {.id = "/usr/bin/firefox", .name = "Firefox", .pid = 1},
      {.id = "C:\\FL\\FL64.exe", .name = "FL64", .pid = 2},
      {.id = "C:\\Ableton\\Ableton Live 12 Suite.exe", .name = "Ableton Live 12 Suite", .pid = 3},
  };
  EXPECT_EQ(daw_app_identify(apps, "Ableton Live 12 Suite"), 2u);
  EXPECT_EQ(daw_app_identify(apps, " Live "), 2u);
  EXPECT_EQ(daw_app_identify(apps, ""), 1u);
  EXPECT_EQ(daw_app_identify(apps, "Bitwig Studio"), 1u);
  EXPECT_EQ(daw_app_identify(std::span(apps).first(1), "FL Studio"), std::nullopt);
}

// Either of the two app slots may hold the DAW; here it is in the second. A null spec carries
// nothing, even while sharing.
TEST(SoundSpecCarriesDaw, OnlyARunningShareOfTheComputerOrThatApp) {
  const SoundSpec computer{.mode = "computer"};
  const SoundSpec two{.mode = "app", .app = "/usr/bin/vlc", .app2 = "/opt/REAPER/reaper"};
  EXPECT_TRUE(sound_spec_carries_daw(true, &computer, "/opt/REAPER/reaper"));
  EXPECT_TRUE(sound_spec_carries_daw(true, &two, "/opt/REAPER/reaper"));
  EXPECT_FALSE(sound_spec_carries_daw(true, &two, "/opt/reaper/REAPER"));  // byte for byte
  EXPECT_FALSE(sound_spec_carries_daw(false, &computer, "/opt/REAPER/reaper"));
  EXPECT_FALSE(sound_spec_carries_daw(true, nullptr, "/opt/REAPER/reaper"));
}

// A session whose program mix wants the DAW (the member hosts a watched
// room and sends the DAW), a share choice the test sets, and the fake back end.
class FakeHost final : public DawCaptureHost, public DawCaptureSession {
 public:
  FakeHost() : mix([](ByteSpan) {}, clock) {
    backend->set_apps({{.id = "/usr/bin/vlc", .name = "VLC", .pid = 10},
                       {.id = "/opt/REAPER/reaper", .name = "Reaper", .pid = 20}});
    want(true);
  }
  // These inputs together make the program mix want the DAW; a disconnected session takes the wish
  // away.
  void want(bool on) {
    program_update_inputs(mix, {.connected = on, .host = true, .watchers = 1, .daw_sender = DawSender::kMe});
  }

  // A null session is how the rounds learn that they must end.
  std::shared_ptr<DawCaptureSession> session() override {
    if (!alive) return nullptr;
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so releasing
    // it doesn't delete this object, which belongs to the fixture.
    return std::shared_ptr<DawCaptureSession>(std::shared_ptr<void>(), this);
  }
  std::string reported_daw() override { return ""; }
  std::shared_ptr<platform::SoundCaptureBackend> sound_backend() override { return backend; }
  ProgramMix& program() override { return mix; }
  // Uses the real share rule, so the tests need to set just `sharing` and `spec`.
  bool carries_daw(std::string_view id) override { return sound_spec_carries_daw(sharing, &spec, id); }
  void publish_state() override { ++publications; }

  DawCaptureState shown() { return program_status(mix).daw_local; }

  // Must stay above `mix`: members are built in this order, and the constructor hands the clock to
  // the mix.
  testing::FakeClock clock;
  std::shared_ptr<platform::FakeSoundBackend> backend = std::make_shared<platform::FakeSoundBackend>();
  ProgramMix mix;
  bool alive = true;
  bool sharing = false;
  SoundSpec spec;
  int publications = 0;
};

// `rounds` is declared after `host` because it takes the host's clock, and so it is also destroyed
// first, while the host it worked on still exists.
struct DawCaptureFixture : ::testing::Test {
  DawCaptureFixture() { log_set_sink(logs); }
  ~DawCaptureFixture() override { log_set_sink(nullptr); }
  // One cycle after `d` of fake time.
  bool cycle(Clock::Duration d = 500ms) {
    host.clock.advance(d);
    return rounds.round(host);
  }
  std::shared_ptr<testing::LogCapture> logs = std::make_shared<testing::LogCapture>();
  FakeHost host;
  DawCaptureRounds rounds{host.clock, {.start_timeout = 5s}};
};

// The whole path: find, open by pid, capture, stop on request and start again. The last part shows
// that renewed demand doesn't wait for the 5 s search interval.
TEST_F(DawCaptureFixture, CapturesTheDawAndStopsWhenNoLongerWanted) {
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kCapturing);
  EXPECT_EQ(rounds.captured_id(), "/opt/REAPER/reaper");
  EXPECT_EQ(host.backend->opened(), (std::vector<platform::SoundProcess>{{.pid = 20, .include_tree = true}}));
  EXPECT_TRUE(logs->contains(kTarget, "program mix: capturing the DAW app 'Reaper'"));
  // Starting, then capturing: each change published once.
  EXPECT_EQ(host.publications, 2);

  host.want(false);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kIdle);
  // The wait has a limit, so a capture that is never closed fails the test instead of hanging it.
  EXPECT_TRUE(host.backend->wait_closed(1, 10s));
  EXPECT_TRUE(logs->contains(kTarget, "program mix: DAW capture stopped"));
  // Wanted again: the search happens at once.
  host.want(true);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kCapturing);
}

// A DAW already heard through the shared sound would be doubled by a capture of its own, so the
// running capture is closed and the state becomes covered.
TEST_F(DawCaptureFixture, ASharedSoundThatCarriesTheDawCoversIt) {
  ASSERT_TRUE(cycle());
  ASSERT_EQ(host.shown(), kCapturing);
  host.sharing = true;
  host.spec = {.mode = "app", .app = "/opt/REAPER/reaper"};
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kCovered);
  EXPECT_TRUE(host.backend->wait_closed(1, 10s));

  // Once the share stops, captured again at the next search, 5 s after the last.
  host.sharing = false;
  // The last search was at 500 ms and this cycle runs at 5000, so the state is still covered
  // although the share has ended. The next cycle is at 5500, when the search is due.
  ASSERT_TRUE(cycle(4000ms));
  EXPECT_EQ(host.shown(), kCovered);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kCapturing);
  EXPECT_EQ(host.backend->opened().size(), 2u);
}

// The share is on before the first round, so no capture is even opened.
TEST_F(DawCaptureFixture, SharingTheWholeComputerStartsNoCapture) {
  host.sharing = true;
  host.spec = {.mode = "computer"};
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kCovered);
  EXPECT_TRUE(host.backend->opened().empty());
}

TEST_F(DawCaptureFixture, AGoneDawIsNoticedWithinFiveSeconds) {
  ASSERT_TRUE(cycle());
  ASSERT_EQ(host.shown(), kCapturing);
  // A second DAW alongside does not replace the running capture.
  host.backend->set_apps({{.id = "/usr/bin/live", .name = "Live", .pid = 30},
                          {.id = "/opt/REAPER/reaper", .name = "Reaper", .pid = 20}});
  // This is 5499 ms, one short of the check that is due 5 s after the start at 500; the app list
  // emptied of hosts below is noticed at 5500.
  ASSERT_TRUE(cycle(4999ms));
  EXPECT_EQ(rounds.captured_id(), "/opt/REAPER/reaper");
  host.backend->set_apps({{.id = "/usr/bin/vlc", .name = "VLC", .pid = 10}});
  ASSERT_TRUE(cycle(1ms));
  EXPECT_EQ(host.shown(), kUnavailable);
  EXPECT_TRUE(logs->contains(kTarget, "program mix: the DAW app is gone; looking again"));
  EXPECT_TRUE(host.backend->wait_closed(1, 10s));
  // The search follows at once and finds nothing: unavailable stays, and
  // nothing more is logged.
  ASSERT_TRUE(cycle());
  // Still the single opening from the start: the new search found no app to open.
  EXPECT_EQ(host.backend->opened().size(), 1u);
  EXPECT_EQ(logs->count(kTarget, "program mix: no DAW app found"), 0u);
}

// Searches fall at 500 and 5500 ms, and the second repeats no log line. The DAW that appears
// afterwards is found at 10500, not at 10499.
TEST_F(DawCaptureFixture, NoDawIsLoggedOnceAndSearchedForEveryFiveSeconds) {
  host.backend->set_apps({{.id = "/usr/bin/vlc", .name = "VLC", .pid = 10}});
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kUnavailable);
  ASSERT_TRUE(cycle(5s));
  EXPECT_EQ(logs->count(kTarget, "program mix: no DAW app found"), 1u);
  host.backend->set_apps({{.id = "/opt/REAPER/reaper", .name = "Reaper", .pid = 20}});
  ASSERT_TRUE(cycle(4999ms));
  EXPECT_EQ(host.shown(), kUnavailable);
  ASSERT_TRUE(cycle(1ms));
  EXPECT_EQ(host.shown(), kCapturing);
}

TEST_F(DawCaptureFixture, AFailingCaptureIsRetriedEveryFiveSeconds) {
  // The script applies to pid 20, the DAW's process, so opening it fails from the first try.
  host.backend->script(20, {.open_error = "no such sink"});
  ASSERT_TRUE(cycle());
  EXPECT_EQ(host.shown(), kUnavailable);
  ASSERT_TRUE(cycle(4999ms));
  EXPECT_EQ(host.backend->opened().size(), 1u);
  ASSERT_TRUE(cycle(1ms));
  EXPECT_EQ(host.backend->opened().size(), 2u);
  // Unlike a missing DAW, a failed capture is logged at both attempts, at 500 and 5500 ms.
  // opened() counts failed attempts too.
  EXPECT_EQ(logs->count(kTarget, "program mix: DAW capture failed: no such sink"), 2u);
}

// The capture must be released by the round that finds the session gone; the rounds object itself
// is still alive here.
TEST_F(DawCaptureFixture, EndsWithItsSessionAndReleasesTheCapture) {
  ASSERT_TRUE(cycle());
  host.alive = false;
  EXPECT_FALSE(cycle());
  EXPECT_TRUE(host.backend->wait_closed(1, 10s));
}

}  // namespace
}  // namespace hv::audio
