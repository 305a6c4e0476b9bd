/*
 * Runs whole status reports against a scripted room, link and session and checks what each report
 * does. status_report_run reads those figures, steps the rate controller, updates
 * StatusReportState and the room, and reaches the session only through StatusReportHooks, which a
 * recording version replaces here. Much of the behaviour depends on earlier reports, so cases call
 * run repeatedly on the same state. Some limits count time, so the clock must be advanced, and
 * others count reports.
 */
#include "desktop/session/rate/status_report_run.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

// Records what the report asks of the session.
class RecordingHooks : public StatusReportHooks {
 public:
  // Scripted answers: a case sets these two before a run; the lists below collect what the report
  // sent, logged or recorded.
  bool control_lapses = false;
  std::optional<Crop> crop_answer;
  std::vector<std::string> sent, logged;
  std::vector<std::optional<uint32_t>> loss_settings;
  std::optional<std::pair<uint32_t, std::optional<double>>> hints;
  std::vector<uint32_t> rtt_samples;
  std::vector<DiagEventNote> events;
  std::vector<records::DiagSample> samples;

  // Answers true once and then resets itself, so a scripted lapse is reported a single time.
  bool control_request_tick(Clock::TimePoint) override { return std::exchange(control_lapses, false); }
  void send_control(std::string text) override { sent.push_back(std::move(text)); }
  std::optional<Crop> view_crop_region(uint64_t, uint64_t, const std::vector<std::optional<ViewArea>>&,
                                       const std::optional<Crop>&) override {
    return crop_answer;
  }
  int32_t adapt_voice_loss(std::optional<uint32_t> pct) override {
    // Records the loss passed in, not the setting derived from it, so cases compare plain
    // percentages.
    loss_settings.push_back(pct);
    return static_cast<int32_t>(voice_loss_for(pct));
  }
  void set_voice_delay_hints(uint32_t host, std::optional<double> hint) override { hints = {host, hint}; }
  // Hands the samples over and leaves the list empty, so each sample is used once.
  std::vector<uint32_t> take_rtt_samples() override { return std::exchange(rtt_samples, {}); }
  std::string scrub_encoder_name(const std::string& name) override { return name.substr(0, 48); }
  void record_diagnostics(const std::vector<DiagEventNote>& e, std::optional<records::DiagSample> s) override {
    events.insert(events.end(), e.begin(), e.end());
    if (s) samples.push_back(*s);
  }
  void log_info(std::string line) override { logged.push_back(std::move(line)); }
};

class StatusReportRunTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  // Built after the clock, whose time it takes as the start; the controller below does the same.
  StatusReportState st{clock.now()};
  RateController rc{Quality::kAuto, clock.now()};
  ReportRoom room;
  ReportLink link;
  ReportSession session;
  RecordingHooks hooks;

  // The default is a live viewer: own peer 2 in a room hosted by peer 1. Cases about sharing
  // change host and i_am_host.
  void SetUp() override {
    room.status = "live";
    room.me = 2;
    room.host = 1;
    room.host_name = "Ann";
    room.peers = {{1, 100, false}, {2, 200, true}};
  }
  // Does not move the clock. Cases that need time to pass call tick or advance it themselves.
  StatusReportResult run() { return status_report_run(st, room, rc, link, session, hooks, clock.now()); }
  void tick() { clock.advance(500ms); }
};

TEST_F(StatusReportRunTest, ViewerSendsRxStatsAndResetsItsCounters) {
  room.screen_on = true;
  room.rx_frames = 15;
  room.rx_lost = 2;
  room.rx_late_max_ms = 80.4;
  room.view_need = {1280, 720, {}};
  // No time has passed, so the elapsed time counts as half a second: 125000 bytes * 8 / 0.5 s is
  // 2000 kbit/s.
  link.down_total = 125000;
  session.fec_on = true;
  hooks.control_lapses = true;
  auto r = run();
  ASSERT_EQ(hooks.sent.size(), 2u);
  EXPECT_EQ(hooks.sent[0], R"({"reason":"expired","t":"control_cancel"})");
  // Keys are in alphabetical order and the lateness is rounded to a whole number, since the text
  // is compared as a whole.
  EXPECT_EQ(hooks.sent[1],
            R"({"fec":1,"frames":15,"kbps":2000,"lateMs":80.0,"lost":2,"needH":720,"needW":1280,"rf":1,"t":"rx_stats"})");
  EXPECT_EQ(r.quality.down_kbps, 2000u);
  EXPECT_EQ(room.rx_lost, 0u);
  EXPECT_EQ(room.rx_late_max_ms, 0.0);
  // The room's counters restart with each rx_stats, while the losses and the unrounded lateness
  // move to the diagnostics state, which keeps them until a sample is built.
  EXPECT_EQ(st.diag.lost_sum, 2u);
  EXPECT_DOUBLE_EQ(st.diag.late_max_ms, 80.4);
  EXPECT_EQ(r.quality.words, "Excellent");
}

TEST_F(StatusReportRunTest, HostSendsNoRxStatsAndKeepsItsCounters) {
  room.i_am_host = true;
  room.host = 2;
  room.screen_on = true;
  room.rx_lost = 5;
  run();
  EXPECT_TRUE(hooks.sent.empty());
  // Without rx_stats nothing takes the counter over, so it is not reset.
  EXPECT_EQ(room.rx_lost, 5u);
}

// Scripted loss from a viewer over a QUIC path: the rate steps down, the
// pacing follows, parity turns on and the voice encoder protects against the loss.
TEST_F(StatusReportRunTest, SharerStepsDownUnderLoss) {
  room.i_am_host = true;
  room.host = 2;
  room.sharing = true;
  room.screen_on = true;
  session.cap_w = 1920;
  session.cap_h = 1080;
  session.fec_on = true;
  link.quic.up = true;
  link.quic.up_loss_pm = 40;
  std::vector<uint32_t> rates;
  for (int i = 0; i < 4; ++i) {
    tick();
    // No viewer rate is given, so each decrease is a plain quarter.
    room.viewer_reports[1] = {.late_ms = 100, .lost = 3, .kbps = 0, .need_w = 1920};
    // Both times are renewed in each round, as parity and refinement stay on only while a viewer
    // has asked recently.
    room.parity_viewers[1] = clock.now();
    room.refine_viewers[1] = clock.now();
    session.pictures_sent += 8;
    link.class_bytes[2] += 300000;
    run();
    rates.push_back(rc.rate);
    // Pacing allows twice the video rate but not less than 1 Mbit/s.
    EXPECT_EQ(st.video_pace_bps, std::max<uint64_t>(2ull * rc.rate, 1000000));
  }
  // The first report lowers the rate. The next two come 0.5 and 1 s later, within the hold for
  // viewer reasons, and the fourth, at 1.5 s, takes the next quarter.
  EXPECT_EQ(rates, (std::vector<uint32_t>{4500000, 4500000, 4500000, 3375000}));
  EXPECT_TRUE(st.parity_on);
  EXPECT_TRUE(st.refine_on);
  // The 40 per thousand lost on the way up become a share of 0.04, and 4 % for the voice encoder.
  EXPECT_DOUBLE_EQ(st.loss_estimate, 0.04);
  EXPECT_EQ(hooks.loss_settings.back(), 4u);
  EXPECT_EQ(hooks.logged.front(), "screen rate down:viewer-lost 6000->4500");
  EXPECT_EQ(room.send_width_cap, 1920u);

  // Parity viewers that stopped reporting for 4 s turn parity off.
  clock.advance(4s);
  run();
  EXPECT_FALSE(st.parity_on);
  EXPECT_FALSE(st.refine_on);
}

TEST_F(StatusReportRunTest, CropIsAskedOnlyWithoutWatchersOrRecorder) {
  room.sharing = true;
  session.cap_w = 1920;
  session.cap_h = 1080;
  hooks.crop_answer = Crop{0, 0, 960, 540};
  room.view_regions[1] = {clock.now(), ViewArea{0, 0, 0.5, 0.5}};
  run();
  EXPECT_EQ(room.crop, hooks.crop_answer);
  EXPECT_EQ(hooks.logged.front(), "screen crop none -> 960x540+0+0 of 1920x1080");
  // The hook would still offer a crop, but a watcher needs the whole picture, so the crop is
  // dropped. The viewer's region is kept until it is 4 s old.
  room.watchers = 1;
  run();
  EXPECT_FALSE(room.crop);
  EXPECT_TRUE(room.view_regions.contains(1));
  clock.advance(4s);
  run();
  EXPECT_TRUE(room.view_regions.empty());
}

TEST_F(StatusReportRunTest, HousekeepingAndDelayHint) {
  // Camera 6 was last seen 1.5 s ago and still counts. After one more second it is 2.5 s old and
  // leaves the list, while camera 5 stays. The own camera, peer 2, is listed by its flag.
  room.camera_seen = {{5, clock.now()}, {6, clock.now() - 1500ms}};
  room.my_camera = true;
  // One second short of the limit: at 60 s both the others' requests and the own one expire.
  room.host_ask_times = {{1, clock.now() - 59s}};
  room.host_asks = {1};
  room.host_ask_started = clock.now() - 59s;
  room.host_asked = true;
  room.fixed_delay_ms = 90;
  run();
  EXPECT_EQ(room.cameras, (std::vector<uint32_t>{2, 5, 6}));
  EXPECT_EQ(room.host_asks, (std::vector<uint32_t>{1}));
  EXPECT_EQ(hooks.hints, (std::pair<uint32_t, std::optional<double>>{1, 90.0}));
  clock.advance(1s);
  run();
  EXPECT_EQ(room.cameras, (std::vector<uint32_t>{2, 5}));
  EXPECT_TRUE(room.host_asks.empty());
  EXPECT_FALSE(room.host_asked);
  EXPECT_FALSE(room.host_ask_started);
}

TEST_F(StatusReportRunTest, FourthReportMakesASampleFromScriptedCounters) {
  // Peer events need the welcome. The remembered list is still empty, so both members, the own
  // peer included, appear as joined.
  st.diag.welcomed = true;
  hooks.rtt_samples = {40, 60};
  for (int i = 0; i < 4; ++i) {
    tick();
    // Spread over four reports because the sample covers all of them: 250000 bytes * 8 / 2 s is
    // 1000 kbit/s.
    link.class_bytes[2] += 62500;  // 250000 video bytes over 2 s
    link.up_total += 62500;
    link.last_rtt_ms = 50;
    run();
  }
  ASSERT_EQ(hooks.samples.size(), 1u);
  const auto& s = hooks.samples[0];
  EXPECT_EQ(s.up_video_kbps, 1000u);
  EXPECT_EQ(s.rtt_avg_ms, 50u);
  EXPECT_EQ(s.jitter_ms, 20u);
  EXPECT_EQ(s.path, "ws");
  // Every member was new at the first live report.
  const std::vector<DiagEventNote> joins = {{"peer_join", "peer 1"}, {"peer_join", "peer 2"}};
  EXPECT_EQ(hooks.events, joins);
}

// One line at the start of each share and one at each change of its parity,
// none in between nor without a share.
TEST_F(StatusReportRunTest, ParityLineAtAShareStartAndEachChange) {
  // The steps run in order on one state, so each expected line depends on the step before. A share
  // start gives a line even if parity is as the last share left it. The reason names what blocks
  // parity: the viewer still asks when the path falls, yet the path is named.
  const struct {
    const char* name;
    bool sharing, quic_up, viewer_asks, fec_on;
    const char* line;  // nullptr: none
  } kSteps[] = {
      {"a share starts before any viewer asked", true, true, false, true,
       "screen parity: off (no viewer asks for it), media path: QUIC (UDP)"},
      {"nothing changed", true, true, false, true, nullptr},
      {"a viewer asks", true, true, true, true, "screen parity: on, media path: QUIC (UDP)"},
      {"still on", true, true, true, true, nullptr},
      {"the datagram path falls", true, false, true, true,
       "screen parity: off (no datagram path), media path: WebSocket (TCP)"},
      {"it comes back", true, true, true, true, "screen parity: on, media path: QUIC (UDP)"},
      {"the share stops", false, true, true, true, nullptr},
      {"no share", false, true, true, true, nullptr},
      {"the next share starts as the last ended", true, true, true, true, "screen parity: on, media path: QUIC (UDP)"},
      {"the share stops again", false, true, true, true, nullptr},
      {"a share in a session without error correction", true, true, true, false,
       "screen parity: off (HV_FEC=0), media path: QUIC (UDP)"},
  };
  room.i_am_host = true;
  room.host = 2;
  room.screen_on = true;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    tick();
    room.sharing = step.sharing;
    link.quic.up = step.quic_up;
    session.fec_on = step.fec_on;
    if (step.viewer_asks) {
      // Stamped with the current time at each step, so the request does not expire while the clock
      // ticks on.
      room.parity_viewers[1] = clock.now();
    } else {
      room.parity_viewers.clear();
    }
    hooks.logged.clear();
    run();
    std::vector<std::string> lines;
    for (const std::string& l : hooks.logged) {
      // Filtered because other lines share this log: the tenth live report, for one, also writes a
      // latency line.
      if (l.starts_with("screen parity:")) lines.push_back(l);
    }
    EXPECT_EQ(lines, step.line ? std::vector<std::string>{step.line} : std::vector<std::string>{});
  }
}

TEST_F(StatusReportRunTest, LatencyLineEveryTenthLiveReport) {
  link.last_rtt_ms = 30;
  // The clock stands still, so the line depends on the number of reports and not on time.
  for (int i = 0; i < 10; ++i) run();
  ASSERT_EQ(hooks.logged.size(), 1u);
  EXPECT_EQ(hooks.logged[0], "latency: Network round trip: 30 ms (one way ~15 ms) | Voice output queue: 0 ms");
  // Outside the live state, ten more reports add no line.
  room.status = "reconnecting";
  for (int i = 0; i < 10; ++i) run();
  EXPECT_EQ(hooks.logged.size(), 1u);
}

}  // namespace
}  // namespace hv::session
