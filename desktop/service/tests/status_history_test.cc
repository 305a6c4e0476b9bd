/*
 * Checks that pushing past capacity drops the oldest sample from each ring: recent keeps 30 and
 * long_samples 300.
 */
#include "desktop/service/status_history.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

TEST(StatusHistoryTest, BoundsBothRings) {
  StatusHistory<int> h;
  status_history_push(h, 1);
  EXPECT_EQ(h.recent.size(), 1u);
  EXPECT_EQ(h.long_samples.size(), 1u);
  for (int i = 2; i <= 31; ++i) status_history_push(h, i);
  EXPECT_EQ(h.recent.front(), 2);
  EXPECT_EQ(h.recent.back(), 31);
  EXPECT_EQ(h.long_samples.size(), 31u);
  for (int i = 32; i <= 301; ++i) status_history_push(h, i);
  EXPECT_EQ(h.long_samples.front(), 2);
  EXPECT_EQ(h.long_samples.size(), 300u);
  // The last 30 of the 301 pushed values are 272 to 301.
  EXPECT_EQ(h.recent.front(), 272);
}

}  // namespace
}  // namespace hv::service
