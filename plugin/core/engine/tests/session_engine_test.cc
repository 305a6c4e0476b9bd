/*
 * Checks SessionEngine from the outside, from settings and link handling up to sound sent by one
 * engine and played by another. Audio calls fill or read the engine's buffers, and a pass does the
 * work in between: it applies settings, moves frames and publishes the status. Except in
 * EngineThreadTest the test runs the passes itself on a fake clock, so it decides when each step
 * happens. The connection to the relay double still works on its own threads. Tests therefore wait
 * for its effects before they run the pass that depends on them.
 */
#include "plugin/core/engine/session_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/encoding.h"
#include "testing/fake_clock.h"
#include "testing/alloc/no_alloc.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "plugin/core/frame_header.h"
#include "testing/relay/test_ca.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";

// The token is the claims' JSON in base64url with a fixed ".sig" behind it, so a test sets uid,
// exp or e2e just by editing the JSON it passes in.
std::string linkFor(nlohmann::json claims, const std::string& relay = "wss://relay1.hv.test/session/ws") {
  const std::string text = claims.dump();
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
  return makeSessionLink(token, relay, testing::kTestServiceDomain);
}

// Takes the wall time from the given clock, not the system's, so an expiry built from it lines up
// with the time the engine sees. Fractions of a second are cut off.
int64_t wallSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// An engine whose passes the test drives, on a fake clock, reaching the
// relay double.
class SessionEngineTest : public ::testing::Test {
 public:
  // With startThread off nothing runs passes in the background, so the state between two passes
  // can be checked without a race.
  SessionEngineTest()
      : relay_(ca_, {.plugin = testing::PluginRelayScript{}}),
        engine_(EngineEnvironment{.clock = clock_,
                                  .net = testing::plugin_test_net(relay_.port(), ca_.ca_pem()),
                                  .startThread = false}) {}

  // One pass a second after the last.
  void pass() {
    // The clock has to move first: status is published at intervals of the engine's clock, and a
    // pass at an unchanged time could leave the old one standing.
    clock_.advance(1s);
    engine_.runPass(nowMs(clock_));
  }

  nlohmann::json claims() { return {{"sid", kSid}, {"v", 1}, {"uid", 77}}; }

  // The order of these members matters, as C++ builds them from top to bottom: the relay needs the
  // CA, and the engine needs the clock, the relay's port and the CA's certificate. They are
  // destroyed in reverse, so the engine goes while all it uses still exists.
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
  // The counters are unsigned, so a sum of 0 stands for three zeros.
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
  // Values outside 100 to 1500 ms and 128000 to 510000 bit/s move to the nearer end. The last row
  // lies inside both ranges and is stored unchanged; it stays in force after the loop, which is
  // why the pass below publishes a target of 700.
  for (const Case& c : cases) {
    engine_.configure({.receive = 1, .codec = 2, .bitrate = c.bitrate, .autoQuality = 1, .bufferMs = c.bufferMs});
    EXPECT_EQ(engine_.settings().bufferMs, c.storedBuffer) << c.bufferMs;
    EXPECT_EQ(engine_.settings().bitrate, c.storedBitrate) << c.bitrate;
  }
  pass();
  EXPECT_EQ(engine_.status().targetMs, 700);
}

TEST_F(SessionEngineTest, PrepareSizesTheHostBlockAt48k) {
  // The expected figures equal the block length converted to 48 kHz, rounded up, plus 16 frames.
  // At 44100 Hz, 32 frames become 34.8, so 35 + 16 = 51; at 96000 Hz, 512 become 256, so 272. With
  // the rate replaced by 48 kHz, 512 give 528. NaN needs its own row because it compares false
  // with every number and slips past a plain "too low or too high" check.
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
  // An expiry equal to the present second already counts as expired, so this is the boundary case
  // and not a date in the past.
  expired["exp"] = wallSeconds(clock_);
  // Cleared so that the text compared below can come from the second join alone.
  error.clear();
  EXPECT_FALSE(engine_.join(linkFor(expired), error));
  EXPECT_EQ(error, std::string("Session link expired - copy a fresh one from ") + testing::kTestServiceDomain);
  EXPECT_FALSE(engine_.client().running);
  EXPECT_EQ(relay_.connection_count(), 0u);
  EXPECT_FALSE(engine_.updateLink(linkFor(expired)));
}

TEST_F(SessionEngineTest, AudioThreadCallsOutsideTheirMode) {
  // The right channel is negative so that the peak of 0.75 below shows that absolute values are
  // measured.
  std::vector<float> left(256, 0.25f), right(256, -0.75f);
  // Receive mode: the send ring stays untouched.
  engine_.pushSend(left.data(), right.data(), 256);
  EXPECT_EQ(engine_.sendRingFill(), 0u);

  // Send mode: pull writes zeros, also without a right channel; push fills
  // the ring and raises the peaks, which each status call takes.
  engine_.configure({.receive = 0});
  // Filled with ones, so the zeros found afterwards prove that the call wrote the whole buffer.
  std::vector<float> out(256, 1.0f);
  engine_.pullReceive(out.data(), nullptr, 256);
  EXPECT_EQ(out, std::vector<float>(256, 0.0f));
  engine_.pushSend(left.data(), right.data(), 256);
  // The fill is counted in samples, not frames: 256 frames of two channels make 512.
  EXPECT_EQ(engine_.sendRingFill(), 512u);
  const EngineStatus first = engine_.status();
  EXPECT_FLOAT_EQ(first.peakLeft, 0.25f);
  EXPECT_FLOAT_EQ(first.peakRight, 0.75f);
  // Reading the status resets the peaks, so a second reader would take them away from the first.
  const EngineStatus second = engine_.status();
  EXPECT_EQ(second.peakLeft, 0.0f);
  EXPECT_EQ(second.peakRight, 0.0f);
}

TEST_F(SessionEngineTest, PushAndPullAllocateNothing) {
  engine_.prepare(44100, 512);
  std::vector<float> left(512, 0.1f), right(512, 0.2f);
  size_t allocations = 0;
  {
    // The buffers and the call to prepare stay outside the scope, since they may allocate. The
    // count is copied out before the scope ends and is checked after it, which keeps the test
    // macro's own allocations out of the figure.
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
    // Each call needs a new mark: the label stays set, so a repeated one would satisfy this wait
    // before the new frames had arrived.
    return relay_.wait_until([&] { return engine_.client().snapshot().codecLabel == mark; }, 20s);
  };
  // A message over the limit is dropped; the queue keeps the newest 1501.
  ASSERT_TRUE(sendAndSettle({100, SessionEngine::kMaxFrameBytes + 1, SessionEngine::kMaxFrameBytes}, "a"));
  // A message of exactly kMaxFrameBytes is still accepted; the one a byte longer is the one
  // missing from the three.
  EXPECT_EQ(engine_.queuedFrames(), 2u);
  // Together with the 2 frames already queued this offers the queue 22 more than its limit, and
  // the count stops at the limit.
  ASSERT_TRUE(sendAndSettle(std::vector<size_t>(SessionEngine::kMaxQueuedFrames + 20, 200), "b"));
  EXPECT_EQ(engine_.queuedFrames(), SessionEngine::kMaxQueuedFrames);

  engine_.configure({.receive = 0});
  EXPECT_EQ(engine_.queuedFrames(), SessionEngine::kMaxQueuedFrames);  // until the next pass
  pass();
  EXPECT_EQ(engine_.queuedFrames(), 0u);
  engine_.leave();
  EXPECT_FALSE(engine_.client().running);
}

// The send path through the relay double, this engine holding the host role.
class SendPathTest : public SessionEngineTest {
 public:
  // The role has to be there before the first block: a send-mode pass without it empties the ring
  // and sends nothing, so early blocks would be lost and the sequence numbers checked below would
  // not fit.
  void SetUp() override {
    engine_.configure({.receive = 0});
    std::string error;
    ASSERT_TRUE(engine_.join(linkFor(claims()), error)) << error;
    ASSERT_TRUE(relay_.wait_until([&] { return engine_.client().iAmHost.load(); }, 20s));
  }
  // Writes `blocks` 20 ms blocks of a tone into the send ring and runs a pass.
  void sendBlocks(int blocks) {
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    for (int b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < kBlockFrames; ++i) {
        // The sample counter lives in the fixture, so the tone runs on without a jump from one
        // call to the next.
        left[i] = 0.5f * std::sin(float(sample_++) * 0.05f);
        right[i] = -left[i];
      }
      engine_.pushSend(left.data(), right.data(), int(kBlockFrames));
    }
    pass();
  }
  // Waits for at least `count` frames but returns all that have arrived, so a test that needs an
  // exact number checks the size itself.
  std::vector<FrameHeader> framesAtRelay(size_t count) {
    EXPECT_TRUE(relay_.wait_until([&] { return relay_.connection(0).binaries.size() >= count; }, 20s));
    std::vector<FrameHeader> out;
    for (const Bytes& b : relay_.connection(0).binaries) {
      FrameHeader h;
      EXPECT_TRUE(readFrameHeader(b.data(), b.size(), h));
      out.push_back(h);
    }
    return out;
  }
  std::vector<nlohmann::json> announcements(size_t count) {
    std::vector<nlohmann::json> out;
    EXPECT_TRUE(relay_.wait_until(
        [&] {
          // The condition runs again on each poll and reads all texts from the start, so without
          // this the same announcements would be counted repeatedly.
          out.clear();
          for (const auto& t : relay_.connection(0).texts) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which
            // fails is_object and is skipped.
            const auto j = nlohmann::json::parse(t, nullptr, false);
            if (j.is_object() && j.value("t", "") == "codec") out.push_back(j);
          }
          return out.size() >= count;
        },
        20s));
    return out;
  }
  uint64_t sample_ = 0;
};

TEST_F(SendPathTest, StreamStartsWithAnnouncementAndFirstFrame) {
  sendBlocks(3);
  const auto frames = framesAtRelay(3);
  const auto said = announcements(1);
  ASSERT_EQ(said.size(), 1u);
  // Both sides are dumped from JSON objects, which keep their keys sorted, so the order of the
  // fields in the message does not matter.
  EXPECT_EQ(said[0].dump(), nlohmann::json({{"bitrate", 320000}, {"ch", 2}, {"codec", "opus"}, {"frame", 960},
                                            {"label", "Opus 320 kbps"}, {"sr", 48000},
                                            {"stream", frames[0].streamId}, {"t", "codec"}})
                                .dump());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NE(frames[0].streamId, 0u);
  for (uint32_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].codec, CodecId::kOpus);
    EXPECT_EQ(frames[i].flags, i == 0 ? kSoundFrameFirstOfStream : 0);
    EXPECT_EQ(frames[i].streamId, frames[0].streamId);
    EXPECT_EQ(frames[i].seq, i);
    // Positions count frames per channel from the start of the stream: the third frame, seq 2,
    // starts at 1920.
    EXPECT_EQ(frames[i].samplePos, uint64_t(i) * 960);
    EXPECT_EQ(frames[i].samplesPerChannel, 960);
    EXPECT_EQ(frames[i].channels, 2);
  }
  EXPECT_EQ(engine_.resendStoreSize(), 3u);
  // By now 3 + 40 + 40 = 83 frames have gone out, and the store holds no more than kResendFrames
  // of them. The blocks come in two calls because each call fills the ring completely before its
  // one pass empties it.
  sendBlocks(40);
  sendBlocks(40);
  EXPECT_EQ(engine_.resendStoreSize(), SessionEngine::kResendFrames);
  // More than the send ring holds in one go: the audio thread drops and counts.
  sendBlocks(60);
  EXPECT_GT(engine_.status().sendDrops, 0u);
}

TEST_F(SendPathTest, BitrateAloneKeepsTheStreamAndACodecChangeFlushesAtTheStep) {
  sendBlocks(2);
  // Codec 2 is the Opus already in use, so just the bitrate differs: it is announced anew, while
  // the stream id and the numbering run on.
  engine_.configure({.receive = 0, .codec = 2, .bitrate = 256000, .autoQuality = 0});
  sendBlocks(2);
  auto said = announcements(2);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1]["bitrate"], 256000);
  EXPECT_EQ(said[1]["stream"], said[0]["stream"]);
  auto frames = framesAtRelay(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].seq, 3u);
  EXPECT_EQ(frames[3].streamId, frames[0].streamId);

  // Opus to FLAC at step 4: FLAC frames carry seq 4 + their block index.
  engine_.configure({.receive = 0, .codec = 1, .bitrate = 256000, .autoQuality = 0});
  sendBlocks(3);
  said = announcements(3);
  EXPECT_EQ(said[2]["codec"], "flac");
  EXPECT_EQ(said[2]["label"], "FLAC lossless");
  EXPECT_EQ(said[2]["stream"], said[0]["stream"]);
  // Waits for one FLAC frame beyond the four Opus ones. Three blocks need not have given three
  // frames by then, so the loop checks however many are there.
  frames = framesAtRelay(5);
  uint32_t expect = 4;
  for (size_t i = 4; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].codec, CodecId::kFlac);
    EXPECT_EQ(frames[i].seq, expect++);
    // No first-of-stream flag appears, because a codec change continues the same stream.
    EXPECT_EQ(frames[i].flags, 0);
  }
}

TEST(SendPathWithoutHostTest, SendModeWithoutTheHostRoleSendsNothing) {
  testing::TestCa ca;
  testing::FakeClock clock;
  // A listener may not host: the relay refuses its claim.
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{.role = "listener"}});
  SessionEngine engine(EngineEnvironment{
      .clock = clock, .net = testing::plugin_test_net(relay.port(), ca.ca_pem()), .startThread = false});
  engine.configure({.receive = 0});
  std::string error;
  ASSERT_TRUE(engine.join(linkFor({{"sid", kSid}, {"v", 1}, {"uid", 5}}), error)) << error;
  // Waits for the welcome rather than the host role, which never comes here.
  ASSERT_TRUE(relay.wait_until([&] { return engine.client().welcomed.load(); }, 20s));
  std::vector<float> block(kBlockFrames, 0.3f);
  for (int pass = 0; pass < 3; ++pass) {
    engine.pushSend(block.data(), block.data(), int(kBlockFrames));
    EXPECT_GT(engine.sendRingFill(), 0u);
    clock.advance(1s);
    engine.runPass(nowMs(clock));
    // The pass discards what it may not send, so old sound does not pile up in the ring while the
    // role is missing.
    EXPECT_EQ(engine.sendRingFill(), 0u);
  }
  EXPECT_TRUE(relay.connection(0).binaries.empty());
  for (const auto& t : relay.connection(0).texts) EXPECT_EQ(t.find("\"codec\""), std::string::npos) << t;
}

TEST(SendPathSealedTest, EndToEndSessionSendsNothingBeforeKeys) {
  testing::TestCa ca;
  testing::FakeClock clock;
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{.e2e = true}});
  testing::TempDir noDesktop;  // the key watch finds no app link
  SessionEngine engine(EngineEnvironment{.clock = clock,
                                         .net = testing::plugin_test_net(relay.port(), ca.ca_pem()),
                                         .dataDir = noDesktop.path(),
                                         .startThread = false});
  engine.configure({.receive = 0});
  std::string error;
  ASSERT_TRUE(engine.join(linkFor({{"sid", kSid}, {"v", 1}, {"uid", 5}, {"e2e", true}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return engine.client().iAmHost.load(); }, 20s));
  std::vector<float> block(kBlockFrames, 0.3f);
  for (int b = 0; b < 4; ++b) engine.pushSend(block.data(), block.data(), int(kBlockFrames));
  clock.advance(1s);
  engine.runPass(nowMs(clock));
  // The four blocks give four Opus frames, and each fails to seal for want of keys. A frame that
  // fails is not put in the resend store either, so a later resend cannot bring it out unsealed.
  EXPECT_EQ(engine.sealFailures(), 4u);
  EXPECT_EQ(engine.resendStoreSize(), 0u);
  EXPECT_TRUE(relay.connection(0).binaries.empty());
  EXPECT_EQ(engine.status().sealFailures, 4u);
}

TEST(EngineThreadTest, PublishesFromItsOwnThreadAndEndsWithTheEngine) {
  testing::FakeClock clock;
  auto engine = std::make_unique<SessionEngine>(EngineEnvironment{.clock = clock});
  // The thread's first pass publishes at once; the fake clock then holds
  // every later publication back, so one change proves the thread ran.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The deadline runs on the real clock, as the fake one stands still here; without it a thread
  // that never publishes would hang the test.
  while (engine->status().targetMs != 450 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(engine->status().targetMs, 450);
  EXPECT_FALSE(engine->failed());
  engine.reset();  // joins the thread
}

// A sending engine and a receiving one through the relay double, on one
// fake clock that moves 20 ms per block.
TEST(TwoEnginesTest, TheHostsAudioPlaysAtTheListener) {
  testing::TestCa ca;
  testing::FakeClock clock;
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{}});
  auto env = [&] {
    return EngineEnvironment{
        .clock = clock, .net = testing::plugin_test_net(relay.port(), ca.ca_pem()), .startThread = false};
  };
  SessionEngine host(env()), listener(env());
  // 100 ms is the smallest buffer configure accepts, so playback can begin well within the 60
  // blocks, which last 1.2 s.
  host.configure({.receive = 0, .codec = 0, .bufferMs = 100});
  listener.configure({.receive = 1, .codec = 0, .bufferMs = 100});
  std::string error;
  ASSERT_TRUE(host.join(linkFor({{"sid", kSid}, {"v", 1}, {"uid", 5}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return host.client().iAmHost.load(); }, 20s));
  ASSERT_TRUE(listener.join(linkFor({{"sid", kSid}, {"v", 1}, {"uid", 6}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return listener.client().welcomed.load(); }, 20s));

  std::vector<float> left(kBlockFrames), right(kBlockFrames), outL(kBlockFrames), outR(kBlockFrames);
  float loudest = 0;
  uint64_t sample = 0;
  for (uint32_t block = 0; block < 60; ++block) {
    for (size_t i = 0; i < kBlockFrames; ++i) {
      left[i] = 0.5f * std::sin(float(sample++) * 0.05f);
      right[i] = -left[i];
    }
    host.pushSend(left.data(), right.data(), int(kBlockFrames));
    clock.advance(20ms);
    // The order within a round matters: the host's pass sends the block, the wait sees it arrive,
    // the listener's pass takes it from the queue, and the pull then reads what is ready to play.
    // Because that pass empties the queue, the next wait cannot be satisfied by an old frame.
    host.runPass(nowMs(clock));
    // The listener's queue fills on its own thread, which tells the double nothing.
    ASSERT_TRUE(relay.wait_until([&] { return listener.queuedFrames() > 0; }, 20s, 1ms));
    listener.runPass(nowMs(clock));
    listener.pullReceive(outL.data(), outR.data(), int(kBlockFrames));
    for (size_t i = 0; i < kBlockFrames; ++i) loudest = std::max(loudest, std::fabs(outL[i]));
  }
  // The tone peaks at 0.5 and repeats about every 126 samples, so every block contains full peaks.
  // Early pulls may be silent while the buffer fills, hence the maximum over all rounds.
  EXPECT_GT(loudest, 0.4f);
  const EngineStatus heard = listener.status();
  EXPECT_TRUE(heard.streaming);
  EXPECT_EQ(heard.codecLabel, "PCM 24-bit");
}

}  // namespace
}  // namespace hv::plugin
