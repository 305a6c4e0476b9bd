#include "plugin/core/engine/session_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/encoding.h"
#include "testing/fake_clock.h"
#include "testing/no_alloc.h"
#include "testing/relay/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";

std::string linkFor(nlohmann::json claims, const std::string& relay = "wss://relay1.hv.test/session/ws") {
  const std::string text = claims.dump();
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
  return makeSessionLink(token, relay, testing::kTestServiceDomain);
}

int64_t wallSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// An engine whose passes the test drives, on a fake clock, reaching the
// relay double.
class SessionEngineTest : public ::testing::Test {
 public:
  SessionEngineTest()
      : relay_(ca_),
        engine_(EngineEnvironment{.clock = clock_,
                                  .net = testing::plugin_test_net(relay_.port(), ca_.ca_pem()),
                                  .startThread = false}) {
    relay_.set_welcome(R"({"t":"welcome","peer":$ME,"host":0})");
  }

  // One pass a second after the last.
  void pass() {
    clock_.advance(1s);
    engine_.runPass(nowMs(clock_));
  }

  nlohmann::json claims() { return {{"sid", kSid}, {"v", 1}, {"uid", 77}}; }

  testing::TestCa ca_;
  testing::FakeClock clock_;
  testing::RelayDouble relay_;
  SessionEngine engine_;
};

TEST_F(SessionEngineTest, FreshEngineAndItsFirstPass) {
  EngineStatus fresh = engine_.status();
  EXPECT_EQ(fresh.mode, 1);
  EXPECT_EQ(fresh.client.role, "musician");
  EXPECT_TRUE(fresh.client.status.empty());
  EXPECT_TRUE(fresh.codecLabel.empty());
  EXPECT_EQ(fresh.targetMs, 0);
  EXPECT_EQ(fresh.sendDrops + fresh.starved + fresh.concealed, 0u);

  // Both times start at 0, so the first pass publishes at once, with the
  // default buffer target applied.
  pass();
  const EngineStatus first = engine_.status();
  EXPECT_EQ(first.targetMs, 450);
  EXPECT_EQ(first.client.state, kNotConnected);
}

TEST_F(SessionEngineTest, ConfigureClampsBufferAndBitrate) {
  struct Case {
    int32_t bufferMs, bitrate, storedBuffer, storedBitrate;
  } cases[] = {
      {50, 64000, 100, 128000},
      {2000, 600000, 1500, 510000},
      {700, 256000, 700, 256000},
  };
  for (const Case& c : cases) {
    engine_.configure({.receive = 1, .codec = 2, .bitrate = c.bitrate, .autoQuality = 1, .bufferMs = c.bufferMs});
    EXPECT_EQ(engine_.settings().bufferMs, c.storedBuffer) << c.bufferMs;
    EXPECT_EQ(engine_.settings().bitrate, c.storedBitrate) << c.bitrate;
  }
  pass();
  EXPECT_EQ(engine_.status().targetMs, 700);
}

TEST_F(SessionEngineTest, PrepareSizesTheHostBlockAt48k) {
  struct Case {
    double rate;
    int maxBlock, blockFrames48k;
  } cases[] = {
      {44100, 16, 51},  // a block below 32 frames counts as 32
      {48000, 2048, 2064},
      {96000, 512, 272},
      // A rate the host has not set up yet counts as 48 kHz.
      {0, 512, 528},
      {std::numeric_limits<double>::quiet_NaN(), 512, 528},
      {std::numeric_limits<double>::infinity(), 512, 528},
      {1e6, 512, 528},
  };
  for (const Case& c : cases) {
    engine_.prepare(c.rate, c.maxBlock);
    EXPECT_EQ(engine_.blockFrames48k(), c.blockFrames48k) << c.rate << " " << c.maxBlock;
  }
}

TEST_F(SessionEngineTest, JoinRefusesBadAndExpiredLinksAndChangesNothing) {
  std::string error;
  EXPECT_FALSE(engine_.join("not a link", error));
  EXPECT_FALSE(error.empty());

  auto expired = claims();
  expired["exp"] = wallSeconds(clock_);
  error.clear();
  EXPECT_FALSE(engine_.join(linkFor(expired), error));
  EXPECT_EQ(error, std::string("Session link expired - copy a fresh one from ") + testing::kTestServiceDomain);
  EXPECT_FALSE(engine_.client().running);
  EXPECT_EQ(relay_.connection_count(), 0u);
  EXPECT_FALSE(engine_.updateLink(linkFor(expired)));
}

TEST_F(SessionEngineTest, AudioThreadCallsOutsideTheirMode) {
  std::vector<float> left(256, 0.25f), right(256, -0.75f);
  // Receive mode: the send ring stays untouched.
  engine_.pushSend(left.data(), right.data(), 256);
  EXPECT_EQ(engine_.sendRingFill(), 0u);

  // Send mode: pull writes zeros, also without a right channel; push fills
  // the ring and raises the peaks, which each status call takes.
  engine_.configure({.receive = 0});
  std::vector<float> out(256, 1.0f);
  engine_.pullReceive(out.data(), nullptr, 256);
  EXPECT_EQ(out, std::vector<float>(256, 0.0f));
  engine_.pushSend(left.data(), right.data(), 256);
  EXPECT_EQ(engine_.sendRingFill(), 512u);
  const EngineStatus first = engine_.status();
  EXPECT_FLOAT_EQ(first.peakLeft, 0.25f);
  EXPECT_FLOAT_EQ(first.peakRight, 0.75f);
  const EngineStatus second = engine_.status();
  EXPECT_EQ(second.peakLeft, 0.0f);
  EXPECT_EQ(second.peakRight, 0.0f);
}

TEST_F(SessionEngineTest, PushAndPullAllocateNothing) {
  engine_.prepare(44100, 512);
  std::vector<float> left(512, 0.1f), right(512, 0.2f);
  size_t allocations = 0;
  {
    testing::NoAllocScope scope;
    engine_.pullReceive(left.data(), right.data(), 512);
    allocations = scope.count();
  }
  EXPECT_EQ(allocations, 0u);
  engine_.configure({.receive = 0});
  {
    testing::NoAllocScope scope;
    engine_.pushSend(left.data(), right.data(), 512);
    engine_.pushSend(left.data(), nullptr, 512);
    allocations = scope.count();
  }
  EXPECT_EQ(allocations, 0u);
}

TEST_F(SessionEngineTest, QueuesRelayFramesWithinItsLimitsAndAModeSwitchClearsThem) {
  std::string error;
  ASSERT_TRUE(engine_.join(linkFor(claims()), error)) << error;
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 1 && engine_.client().welcomed; }, 20s));
  EXPECT_EQ(relay_.connection(0).query["mode"], "recv");

  // Messages arrive in order on one thread, so once a text sent after them
  // has taken effect every frame before it went through the callback.
  auto sendAndSettle = [&](const std::vector<size_t>& sizes, const std::string& mark) {
    for (size_t n : sizes) relay_.send_binary(0, Bytes(n, 0x48));
    relay_.send_text(0, R"({"t":"codec","label":")" + mark + R"("})");
    return relay_.wait_until([&] { return engine_.client().snapshot().codecLabel == mark; }, 20s);
  };
  // A message over the limit is dropped; the queue keeps the newest 1501.
  ASSERT_TRUE(sendAndSettle({100, SessionEngine::kMaxFrameBytes + 1, SessionEngine::kMaxFrameBytes}, "a"));
  EXPECT_EQ(engine_.queuedFrames(), 2u);
  ASSERT_TRUE(sendAndSettle(std::vector<size_t>(SessionEngine::kMaxQueuedFrames + 20, 200), "b"));
  EXPECT_EQ(engine_.queuedFrames(), SessionEngine::kMaxQueuedFrames);

  engine_.configure({.receive = 0});
  EXPECT_EQ(engine_.queuedFrames(), SessionEngine::kMaxQueuedFrames);  // until the next pass
  pass();
  EXPECT_EQ(engine_.queuedFrames(), 0u);
  engine_.leave();
  EXPECT_FALSE(engine_.client().running);
}

}  // namespace
}  // namespace hv::plugin
