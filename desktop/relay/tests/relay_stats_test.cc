/*
 * Checks the relay's statistics: the two round-trip lists, which keep different ends of the same
 * series, and the sorting of messages into traffic classes.
 */
#include "desktop/relay/src/relay_stats.h"

#include <gtest/gtest.h>

namespace hv::relay {
namespace {

TEST(RelayStatsTest, RoundTripLists) {
  RelayStats s;
  for (int i = 0; i < 70; ++i) s.add_rtt(uint64_t(i));
  s.add_rtt(75000);
  // The last value is kept as it came; the 60000 limit applies to the recent list only.
  EXPECT_EQ(s.last_rtt_ms, 75000u);
  const auto samples = s.take_rtt_samples();
  ASSERT_EQ(samples.size(), 64u);  // the 65th and later are not stored
  EXPECT_EQ(samples.back(), 63u);
  EXPECT_TRUE(s.take_rtt_samples().empty());
  // The recent list keeps the newest 16 of the 71 values: 55 to 69, then 75000 cut to 60000.
  // Taking the samples did not empty it.
  const auto recent = s.recent_rtt();
  ASSERT_EQ(recent.size(), 16u);
  EXPECT_EQ(recent.front(), 55u);
  EXPECT_EQ(recent.back(), 60000u);
  // Samples are held in 32 bits, so 2^40 is cut to UINT32_MAX. That it is stored at all shows that
  // taking the list made room again.
  s.add_rtt(uint64_t(1) << 40);
  EXPECT_EQ(s.take_rtt_samples(), std::vector<uint32_t>{UINT32_MAX});
}

TEST(RelayStatsTest, ClassifiesReceivedMedia) {
  const struct {
    Bytes message;
    TrafficClass want;
  } kCases[] = {
      {{0x4D, 1}, TrafficClass::kControl},
      {{0x4D, 1, 1}, TrafficClass::kVoice},
      {{0x4D, 1, 2}, TrafficClass::kVideo},
      {{0x4D, 1, 3}, TrafficClass::kControl},
      {{0x4D, 1, 4}, TrafficClass::kVideo},
      {{0x4D, 1, 5}, TrafficClass::kAudio},
      {{0x4D, 1, 6}, TrafficClass::kControl},
  };
  for (const auto& c : kCases) EXPECT_EQ(traffic_class_of_media(c.message), c.want);
  EXPECT_EQ(traffic_class_of(SendClass::kCamera), TrafficClass::kVideo);
  EXPECT_EQ(traffic_class_of(SendClass::kRefine), TrafficClass::kVideo);
  EXPECT_EQ(traffic_class_of(SendClass::kPointer), TrafficClass::kControl);
  EXPECT_EQ(traffic_class_of(SendClass::kData), TrafficClass::kControl);
}

}  // namespace
}  // namespace hv::relay
