/*
 * Tests the reporter at two levels. Most tests drive a TransportTicker by hand on a fake clock,
 * publishing into the process-wide record and collecting what would be sent, so no thread or real
 * time is involved. The last one runs the real thread against a desktop double and checks the
 * request it sends and how quickly it stops.
 */
#include "plugin/core/applink/transport_reporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/env.h"
#include "plugin/core/applink/app_link.h"
#include "testing/applink/app_link_double.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

class TransportTickerTest : public ::testing::Test {
 protected:
  // One 250 ms tick after publishing `v`; true when it sent.
  bool tickWith(const TransportValues& v, std::string_view mode = "send") {
    // Time moves before the publish, so the values belong to the moment at which the ticker
    // compares them.
    clock_.advance(250ms);
    publishTransport(v.bpm, v.ppq, v.playing, v.loop, v.num, v.den);
    return ticker_.tick(mode);
  }

  // Declared before ticker_, which keeps a reference to it.
  testing::FakeClock clock_;
  std::vector<TransportValues> sent_;
  // False plays a desktop that does not reply; such sends are not recorded in sent_.
  bool answering_ = true;
  TransportTicker ticker_{clock_, [this](const TransportValues& v) {
                            if (answering_) sent_.push_back(v);
                            return answering_;
                          }};
};

TEST_F(TransportTickerTest, ReceiveModeNeverSends) {
  // Play state and position change on every tick, so each of these would be due in send mode.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(tickWith({120, double(i), i % 2 == 0}, "receive"));
  EXPECT_FALSE(tickWith({120, 0, true}, ""));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TransportTickerTest, PlayingInTempoIsSentOnceASecond) {
  // At 120 bpm a tick of 250 ms is 0.5 quarter notes, so the position is always as predicted and
  // only the one-second repeat sends. The 13 ticks span 0 to 3 s, with sends at i = 0, 4, 8 and
  // 12; the second therefore carries 2.0.
  for (int i = 0; i < 13; ++i) tickWith({120, 0.5 * i, true, false, 3, 4});
  ASSERT_EQ(sent_.size(), 4u);  // at 0, 1, 2 and 3 s
  EXPECT_EQ(sent_[1], (TransportValues{120, 2.0, true, false, 3, 4}));
  EXPECT_EQ(sent_[3].ppq, 6.0);
}

TEST_F(TransportTickerTest, ChangesTheDesktopCannotPredictGoAtTheNextTick) {
  // All cases follow 120 bpm playing from 0, which predicts 0.5 after 250 ms; 0.6 is off by 0.1,
  // above the 0.05 allowed. The last three also stop the transport, which alone would be due, so
  // only the validity check can hold them back.
  const struct {
    const char* name;
    TransportValues next;
    bool sent;
  } kCases[] = {
      {"in tempo", {120, 0.5, true}, false},
      {"a jump of 0.1", {120, 0.6, true}, true},
      {"a tempo of 120.5", {120.5, 0.5, true}, true},
      {"stopped", {120, 0.5, false}, true},
      {"tempo 0", {0, 9, false}, false},
      {"tempo 1000", {1000, 9, false}, false},
      {"position not finite", {120, std::nan(""), false}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh clock and ticker for each case, since the ticker compares with what it last sent.
    testing::FakeClock clock;
    int sends = 0;
    TransportTicker ticker(clock, [&](const TransportValues&) { return ++sends > 0; });
    publishTransport(120, 0, true, false, 4, 4);
    ASSERT_TRUE(ticker.tick("send"));
    clock.advance(250ms);
    publishTransport(c.next.bpm, c.next.ppq, c.next.playing, c.next.loop, c.next.num, c.next.den);
    EXPECT_EQ(ticker.tick("send"), c.sent);
  }
}

TEST_F(TransportTickerTest, SilentWhenTheHostStopsOrTheDesktopDoesNotAnswer) {
  ASSERT_TRUE(tickWith({120, 0, true}));
  // No new block: the version stays, nothing more goes out however long.
  for (int i = 0; i < 8; ++i) {
    // Eight ticks make 2 s, well past the one-second repeat, which still needs a new version.
    clock_.advance(250ms);
    EXPECT_FALSE(ticker_.tick("send"));
  }
  // A failed request changes nothing, so the next tick with fresh values tries again.
  answering_ = false;
  EXPECT_FALSE(tickWith({120, 9, true}));
  answering_ = true;
  // tickWith publishes again, and that new version is what allows the retry: the failed tick had
  // already used up the previous one.
  EXPECT_TRUE(tickWith({120, 9, true}));
  EXPECT_EQ(sent_.size(), 2u);
}

TEST(TransportReporterTest, SendsOverTheAppLinkAndStopsWithinARequest) {
  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  {
    testing::AppLinkDouble desktop(dir.path() / kAppIdentifier);
    // The stalled reply keeps the request open until its time-out, so the stop below is likely to
    // meet one in flight.
    desktop.script("transport", {R"({"status":200})", testing::AppLinkDouble::Fault::kStall});
    setAppLinkClient("Reaper", "send", "0.4.7");
    publishTransport(96, 1.5, true, true, 7, 8);
    startTransportReporter();
    startTransportReporter();  // already running: nothing
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (desktop.lines().empty() && std::chrono::steady_clock::now() < deadline) {
      // Keeps publishing, because a tick whose request fails needs a newer version before it tries
      // again.
      publishTransport(96, 1.5, true, true, 7, 8);
      std::this_thread::yield();
    }
    ASSERT_FALSE(desktop.lines().empty());
    const auto line = nlohmann::json::parse(desktop.lines()[0]);
    EXPECT_EQ(line["op"], "transport");
    EXPECT_EQ(line["bpm"], 96.0);
    // A whole tempo must still travel as a floating-point number, 96.0 and not 96.
    EXPECT_TRUE(line["bpm"].is_number_float());
    EXPECT_EQ(line["num"], 7);
    EXPECT_EQ(line["loop"], true);
    const auto start = std::chrono::steady_clock::now();
    stopTransportReporter();
    // Leaves room above the 300 ms a pending request may take, yet would catch a stop that waits
    // for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    stopTransportReporter();  // stopped: nothing
  }
  ::unsetenv("APPDATA");
  // The client record outlives the test, and a leftover "send" mode would reach later tests in the
  // process.
  resetAppLinkClient();
}

}  // namespace
}  // namespace hv::plugin
