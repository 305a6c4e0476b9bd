#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "plugin/core/engine/src/listener_stats.h"
#include "plugin/core/engine/src/playout_report.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

TEST(ListenerStatsTest, WindowFiguresAndTheStatsText) {
  EXPECT_EQ(windowFigures({{10, 0, 5000, 1000}}).kbps, 0.0);  // one sample: no rate yet
  const WindowFigures f = windowFigures({{100, 5, 1000, 1000}, {600, 20, 60000, 3000}, {1100, 35, 251000, 6000}});
  EXPECT_NEAR(f.loss, 30.0 / 1030.0, 1e-12);
  EXPECT_DOUBLE_EQ(f.kbps, 250000.0 * 8 / 1000 / 5);
  EXPECT_EQ(listenerStatsText({.bufferMs = 452.5, .catchUps = 2, .kbps = f.kbps, .late = 7, .loss = f.loss,
                               .rebuffers = 1, .targetMs = 450}),
            R"({"bufMs":453,"catchup":2,"kbps":400,"late":7,"loss":0.0291,"rebuf":1,"t":"stats","targetMs":450})");
}

TEST(ListenerStatsTest, HostFoldsFreshListenersInTrouble) {
  std::map<uint32_t, ReceiverReport> reports;
  std::map<uint32_t, ListenerCounters> counters;
  auto tick = [&](double now) {
    QualityReport r;
    const double worst = foldListenerReports(now, reports, counters, r);
    return std::make_tuple(r.loss, r.rebuffers, r.catchUps, worst);
  };
  // Rebuf 3 after an earlier 3 with loss 0.01 is no trouble; 4 is, for that tick only.
  reports[1] = {.peer = 1, .loss = 0.01, .rebuf = 3, .atMs = 10000};
  counters[1] = {3, 0};
  EXPECT_EQ(tick(10000), std::make_tuple(0.0, 0ull, 0ull, 0.01));
  reports[1].rebuf = 4;
  EXPECT_EQ(tick(10000), std::make_tuple(0.01, 1ull, 0ull, 0.01));
  EXPECT_EQ(tick(10000), std::make_tuple(0.0, 0ull, 0ull, 0.01));

  // Five fresh listeners: one in trouble is not enough, two are.
  for (uint32_t p = 2; p <= 5; ++p) reports[p] = {.peer = p, .loss = 0.0, .atMs = 10000};
  reports[2].loss = 0.05;
  EXPECT_EQ(tick(10000), std::make_tuple(0.0, 0ull, 0ull, 0.05));
  reports[3].loss = 0.08;
  reports[3].catchup = 2;
  EXPECT_EQ(tick(10000), std::make_tuple(0.08, 0ull, 2ull, 0.08));

  // A report more than 5 s old is erased and counts no more; of the four
  // fresh listeners left, one in trouble suffices.
  reports[3].atMs = 4999;
  EXPECT_EQ(tick(10000), std::make_tuple(0.05, 0ull, 0ull, 0.05));
  EXPECT_EQ(reports.count(3), 0u);
  EXPECT_EQ(counters.count(3), 1u);  // counters stay for the engine's life
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PlayoutReportTest, DelayAndText) {
  // A 2048-frame host block at 48 kHz, the ring at its target, 450 ms buffered.
  const double delay = playoutDelayMs(12832, 450, 2064);
  EXPECT_NEAR(delay, 626.67, 0.01);
  EXPECT_EQ(playoutReportText(delay, "AbCdEfGhIjKlMnOpQrStUv", 1700000000123),
            R"({"delayMs":627,"sid":"AbCdEfGhIjKlMnOpQrStUv","ts":1700000000123})");
}

TEST(PlayoutReportTest, WritesPrivatelyAndNeverThroughALink) {
  testing::TempDir dir;
  const auto folder = dir.path() / "app";
  ASSERT_TRUE(writePlayoutReport(folder, "first"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / kPlayoutReportName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(writePlayoutReport(folder, "second"));
  EXPECT_EQ(readAll(folder / kPlayoutReportName), "second");
  EXPECT_FALSE(std::filesystem::exists(folder / "plugin-playout.json.tmp"));

  // A link planted at the temporary name is not followed: its target stays.
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, folder / "plugin-playout.json.tmp");
  EXPECT_FALSE(writePlayoutReport(folder, "third"));
  EXPECT_EQ(readAll(victim), "keep");
  EXPECT_EQ(readAll(folder / kPlayoutReportName), "second");
}

}  // namespace
}  // namespace hv::plugin
