/*
 * Feeds chunk timings into an RtfTracker and checks two results that follow from the same ratios:
 * the suggested chunk length and the printed averages. A test case needs a new tracker, because
 * measurements carry over from one update to the next.
 */
#include "voice-translate/src/rtf_tracker.h"

#include <gtest/gtest.h>

namespace hv::vt {
namespace {

TEST(RtfTrackerTest, DefaultChunkFollowsTheMeasurements) {
  const struct {
    const char* name;
    // The ratio is the second number over the first: {320, 256} gives 256 / 320 = 0.8, which moves
    // the default from 320 to 560.
    std::vector<std::pair<int, double>> updates;  // (chunk ms, ms per chunk)
    int want;
  } kCases[] = {
      {"none", {}, 320},
      {"r320 0.8", {{320, 256}}, 560},
      {"r320 0.3 (1.7 x 0.3 = 0.51)", {{320, 96}}, 320},
      {"r320 0.2", {{320, 64}}, 160},
      {"r160 0.4", {{160, 64}}, 160},
      {"r160 0.6", {{160, 96}}, 320},
      {"r560 0.5", {{560, 280}}, 560},
      {"r560 0.3", {{560, 168}}, 320},
      {"r320 0.3 with r160 0.2", {{320, 96}, {160, 32}}, 160},
      {"80 ms is ignored", {{80, 1000}}, 320},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtfTracker t;
    for (auto [len, ms] : c.updates) t.rtf_update(len, ms);
    EXPECT_EQ(t.default_chunk_ms(), c.want);
  }
}

TEST(RtfTrackerTest, TextShowsMovingAverages) {
  RtfTracker t;
  EXPECT_EQ(t.rtf_text(), "160:-1.000 320:-1.000 560:-1.000");
  t.rtf_update(320, 160);  // 0.5 taken as is
  t.rtf_update(320, 320);  // 0.8 * 0.5 + 0.2 * 1.0
  t.rtf_update(80, 10);
  EXPECT_EQ(t.rtf_text(), "160:-1.000 320:0.600 560:-1.000");
}

}  // namespace
}  // namespace hv::vt
