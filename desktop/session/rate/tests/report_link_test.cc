/*
 * Checks the copy of a relay link's figures that a report works from, and the pace written back to
 * the link. The link state is filled by hand, with no connection behind it, then read once by
 * report_link_read; reading also clears the flush mark, so one flush is seen by one report.
 */
#include "desktop/session/rate/report_link.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "desktop/relay/relay_runtime.h"
#include "testing/fake_clock.h"

namespace hv::session {
namespace {

TEST(ReportLinkTest, ReadsTheLinkAndItsPath) {
  testing::FakeClock clock;
  relay::RelayRuntime runtime(clock, SystemRandom::instance(), relay::NetEnvironment{});
  relay::RelayLink link{std::make_shared<relay::LinkState>(runtime, relay::quic_state_new(true)), nullptr, nullptr};
  relay::LinkState& st = *link.state;
  st.stats.up_total = 1000;
  st.stats.down_total = 2000;
  // Adds to the class counter alone, so the sent total stays 1000, whereas add_down below also
  // raises the received total, 2000 + 90.
  st.stats.add_up(relay::TrafficClass::kVideo, 700);
  st.stats.add_down(relay::TrafficClass::kAudio, 90);
  st.stats.last_rtt_ms = 42;
  st.stats.reconnects = 3;
  st.video_flushed = true;
  relay::QuicPathState& q = *st.quic;
  q.path_up = true;
  q.rtt_ms = 17;
  q.up_loss_pm = 12;
  q.nack_tx = 5;

  const ReportLink r = report_link_read(link);
  EXPECT_EQ(r.up_total, 1000u);
  EXPECT_EQ(r.down_total, 2090u);
  // Sent classes come first, then received ones: sent video is at index 2 and received audio at
  // index 7, the order the diagnostics samples use.
  EXPECT_EQ(r.class_bytes, (ClassBytes{0, 0, 700, 0, 0, 0, 0, 90}));
  EXPECT_EQ(r.last_rtt_ms, 42u);
  EXPECT_EQ(r.reconnects, 3u);
  EXPECT_TRUE(r.video_flushed);
  EXPECT_FALSE(st.video_flushed);  // cleared by the read
  EXPECT_FALSE(r.video_lateness_ms);
  EXPECT_EQ(r.backlog_age, Clock::Duration::zero());
  EXPECT_TRUE(r.quic.up);
  EXPECT_EQ(r.quic.rtt_ms, 17u);
  EXPECT_EQ(r.quic.up_loss_pm, 12u);
  EXPECT_FALSE(r.quic.down_loss_pm);  // -1 is unknown
  EXPECT_EQ(r.quic.nack_tx, 5u);
  EXPECT_EQ(r.quic.status_text, "off");

  report_link_set_pace(link, 2000000);
  EXPECT_EQ(st.pace_bps, 2000000u);
}

}  // namespace
}  // namespace hv::session
