#include "testing/audio/network_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hv::testing {
namespace {

struct Arrived {
  SimPacket packet;
  double at_ms;
};

struct SimRun {
  std::vector<Arrived> arrived;
  std::vector<double> pulls;
  NetSimCounts counts;
};

SimRun simulate(const NetSimConfig& config, double end_ms, double pull_every_ms = 20) {
  SimRun r;
  NetworkSimulator sim(
      config, [&](const SimPacket& p, double now) { r.arrived.push_back({p, now}); },
      [&](double now) {
        r.pulls.push_back(now);
        return pull_every_ms;
      });
  sim.run_until(end_ms);
  EXPECT_EQ(sim.now_ms(), end_ms);
  r.counts = sim.counts();
  return r;
}

TEST(NetworkSimulatorTest, CleanLinkDeliversEveryFrameAfterTheDelayAndPullsAfterArrivals) {
  const SimRun r = simulate(NetSimConfig{.base_delay_ms = 40}, 200);
  ASSERT_EQ(r.arrived.size(), 8u);  // sent at 0, 20, ..., 140; arriving 40 ms later
  for (size_t i = 0; i < r.arrived.size(); ++i) {
    EXPECT_EQ(r.arrived[i].packet.sequence, i);
    EXPECT_EQ(r.arrived[i].at_ms, 40.0 + 20.0 * i);
  }
  EXPECT_EQ(r.pulls.size(), 10u);
  EXPECT_EQ(r.counts, (NetSimCounts{.sent = 10, .delivered = 8, .pulls = 10}));
}

TEST(NetworkSimulatorTest, SequencesWrapAndStreamsChangeAtTheirPacket) {
  NetSimConfig config{.base_delay_ms = 0, .stream_id = 7, .first_sequence = 0xFFFFFFFE};
  config.stream_changes = {{3, 9, 100}};
  const SimRun r = simulate(config, 100);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {7, 0xFFFFFFFE}, {7, 0xFFFFFFFF}, {7, 0}, {9, 100}, {9, 101}};
  ASSERT_EQ(r.arrived.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.arrived[i].packet.stream_id, want[i].first);
    EXPECT_EQ(r.arrived[i].packet.sequence, want[i].second);
  }
}

TEST(NetworkSimulatorTest, OutagesLoseOrHoldBackWhatArrivesInThem) {
  NetSimConfig config{.base_delay_ms = 10};
  config.outages = {{100, 100, true}, {300, 60, false}};
  const SimRun r = simulate(config, 500);
  std::vector<double> times;
  for (const Arrived& a : r.arrived) times.push_back(a.at_ms);
  // Sent 100..180 arrive together at 200; sent 300..340 (arriving 310..350) are lost.
  const std::vector<double> want = {10, 30, 50, 70, 90, 200, 200, 200, 200, 200, 210, 230, 250, 270, 290,
                                    370, 390, 410, 430, 450, 470, 490};
  EXPECT_EQ(times, want);
  EXPECT_EQ(r.counts.lost, 3u);
}

// The figures that the long jitter-buffer runs rely on: loss, burst length,
// duplicates, reordering and the sender's drift come out as configured.
TEST(NetworkSimulatorTest, LossyDriftingLinkMatchesItsConfiguration) {
  const NetSimConfig config{.seed = 42, .drift_ppm = 200, .jitter_ms = 60, .loss = 0.01, .burst_len = 3,
                            .duplicate = 0.02, .reorder = 0.01};
  const double ten_minutes = 600000;
  const SimRun r = simulate(config, ten_minutes);
  // 30000 frames of 20 ms, 200 ppm more on the sender's fast clock.
  EXPECT_EQ(r.counts.sent, 30006u);
  const double lost = static_cast<double>(r.counts.lost) / r.counts.sent;
  EXPECT_NEAR(lost, 0.03 / 1.03, 0.006);  // runs start at 1 % of packets and last 3 on average
  EXPECT_NEAR(static_cast<double>(r.counts.duplicates) / r.counts.delivered, 0.02, 0.004);
  EXPECT_GT(r.counts.reordered, 100u);
  // Only the last few frames are still in flight at the end.
  EXPECT_LE(r.counts.sent - r.counts.delivered - r.counts.lost, 5u);
  // The same seed gives the same run.
  const SimRun again = simulate(config, ten_minutes);
  EXPECT_EQ(again.counts, r.counts);
  ASSERT_EQ(again.arrived.size(), r.arrived.size());
  EXPECT_EQ(again.arrived.back().at_ms, r.arrived.back().at_ms);
}

}  // namespace
}  // namespace hv::testing
