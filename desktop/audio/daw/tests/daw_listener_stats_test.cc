#include "desktop/audio/daw/src/daw_listener_stats.h"

#include <gtest/gtest.h>

namespace hv::audio {
namespace {

TEST(DawListenerStatsTest, LossAndRateOverTheNewestSixSamples) {
  Playout p = playout_new(48000, 512, 10);
  PlayoutFeeder& f = *p.feeder;
  ListenerHistory history;
  f.status.avg_depth_ms = 212.5;
  f.status.target_ms = 200;
  f.status.underruns = 2;
  f.status.catch_ups = 1;
  f.status.late = 4;
  // Only one sample: no rate yet, no loss.
  EXPECT_EQ(daw_listener_stats(f, history, 1000),
            R"({"bufMs":213,"catchup":1,"kbps":0,"late":4,"loss":0.0,"rebuf":2,"t":"stats","targetMs":200})");
  // Each second 48 decoded and 2 concealed blocks, 20000 bytes.
  JitterCounters& c = f.buffer->counters;
  for (int i = 2; i <= 8; ++i) {
    c.blocks_decoded += 48;
    c.blocks_concealed += 2;
    c.bytes += 20000;
    daw_listener_stats(f, history, 1000.0 * i);
  }
  EXPECT_EQ(history.size(), 6u);
  EXPECT_DOUBLE_EQ(f.status.loss, 0.04);
  EXPECT_DOUBLE_EQ(f.status.kbps, 160.0);
  // Loss keeps four decimals.
  c.blocks_concealed += 1;
  const std::string m = daw_listener_stats(f, history, 9000);
  EXPECT_NE(m.find(R"("loss":0.0448)"), std::string::npos) << m;
}

}  // namespace
}  // namespace hv::audio
