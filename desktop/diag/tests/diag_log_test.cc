/*
 * Checks the rings through their public calls: what a recorded event holds, what each ring drops
 * when full, and how a returned batch merges with newer data. Samples and events are told apart by
 * their time or detail, so expected contents are written as number ranges.
 */
#include "desktop/diag/diag_log.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace hv::shell {
namespace {

using records::DiagEvent;
using records::DiagSample;

DiagSample sample_at(uint64_t t) {
  DiagSample s;
  s.t = t;
  return s;
}

std::vector<uint64_t> times(const auto& ring) {
  std::vector<uint64_t> out;
  for (const auto& x : ring) out.push_back(x.t);
  return out;
}

// Both ends are included: range(1, 5) has five entries.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t t = from; t <= to; ++t) out.push_back(t);
  return out;
}

class DiagLogTest : public ::testing::Test {
 protected:
  // Must be declared before log_, which is constructed from it.
  testing::FakeClock clock_;
  DiagLog log_{clock_};
};

TEST_F(DiagLogTest, RecordsScrubbedEventsWithWallTime) {
  clock_.set_wall(Clock::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
  {
    // The recording calls need the mutex held, and the scope ends before diag_snapshot takes it
    // again.
    MutexLock lock(log_.mu);
    diag_record_event(log_, std::string(30, 'k'), "connect to 10.0.0.1:443 failed" + std::string(200, 'x'));
  }
  const DiagBatch recent = diag_snapshot(log_);
  ASSERT_EQ(recent.events.size(), 1u);
  EXPECT_EQ(recent.events[0].t, 1'700'000'000'123u);
  EXPECT_EQ(recent.events[0].kind, std::string(24, 'k'));
  // Cut to 120 characters first; the address piece goes, the rest stays one word.
  EXPECT_EQ(recent.events[0].detail, "connect to [addr] failed" + std::string(120 - 30, 'x'));
}

TEST_F(DiagLogTest, RingsDropTheirOldest) {
  {
    MutexLock lock(log_.mu);
    // One more sample than the pending ring holds: it keeps 2 to 301, which is 300, and the recent
    // ring keeps the last 30. The 21 events overflow just the recent ring of 20.
    for (uint64_t t = 1; t <= 301; ++t) status_sample_pop(log_, sample_at(t));
    for (int i = 0; i < 21; ++i) diag_record_event(log_, "k", std::to_string(i));
  }
  const DiagBatch recent = diag_snapshot(log_);
  EXPECT_EQ(times(recent.samples), range(272, 301));
  ASSERT_EQ(recent.events.size(), 20u);
  EXPECT_EQ(recent.events.front().detail, "1");

  const DiagBatch pending = diag_take_pending(log_);
  EXPECT_EQ(times(pending.samples), range(2, 301));
  ASSERT_EQ(pending.events.size(), 21u);
  EXPECT_EQ(pending.events.front().detail, "0");  // still pending after leaving the recent ring

  // Taking empties the pending rings only.
  EXPECT_TRUE(diag_take_pending(log_).samples.empty());
  EXPECT_EQ(diag_snapshot(log_).samples.size(), 30u);
}

TEST_F(DiagLogTest, RestorePutsTheNewestBackInFrontOfNewData) {
  std::vector<DiagSample> taken;
  for (uint64_t t = 1; t <= 250; ++t) taken.push_back(sample_at(t));
  std::vector<DiagEvent> taken_events;
  for (uint64_t t = 1; t <= 5; ++t) taken_events.push_back({t, "k", ""});
  {
    MutexLock lock(log_.mu);
    for (uint64_t t = 1001; t <= 1100; ++t) status_sample_pop(log_, sample_at(t));
  }
  diag_restore(log_, taken, taken_events);
  const DiagBatch pending = diag_take_pending(log_);
  // With 100 new samples in a ring of 300, there is room for 200 of the 250 taken ones, so 1 to 50
  // are lost.
  std::vector<uint64_t> want = range(51, 250);
  const std::vector<uint64_t> fresh = range(1001, 1100);
  want.insert(want.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(times(pending.samples), want);
  // No events were recorded in between, so all five fit.
  EXPECT_EQ(times(pending.events), range(1, 5));
}

}  // namespace
}  // namespace hv::shell
