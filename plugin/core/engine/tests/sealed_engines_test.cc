// A sending and a receiving engine through the relay double, plain and
// sealed end to end with keys that the watch double hands both of them.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "plugin/core/engine/session_engine.h"
#include "plugin/core/frame_header.h"
#include "testing/fake_clock.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/temp_dir.h"
#include "testing/watch/watch_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSealedEnginesSid = "AbCdEfGhIjKlMnOpQrStUv";
// The engines' key watch looks at its stop flag every 10 ms instead of the
// shipped 250, so that a leave or an end does not wait on a socket read.
constexpr auto kQuickWatch = 10ms;

std::string sealedLinkFor(nlohmann::json claims) {
  const std::string text = claims.dump();
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
  return makeSessionLink(token, "wss://relay1.hv.test/session/ws", testing::kTestServiceDomain);
}

// One statement serves both: the host (uid 5) sends from leaf 2 as stream 1;
// the listener is in Receive mode and may not send.
const std::string kStatement = nlohmann::json{{"t", "keys"},  {"required", true}, {"epoch", 12},
                                              {"daw", std::string(64, 'd')}, {"prev", nullptr},
                                              {"leaf", 2},    {"inst", 1},        {"send", true},
                                              {"leaves", {{"5", {2}}}}}
                                   .dump();

std::vector<float> block(uint32_t n) {
  std::vector<float> out(kBlockSamples);
  for (size_t i = 0; i < kBlockFrames; ++i) {
    const float v = 0.5f * std::sin(float(n * kBlockFrames + i) * 0.05f);
    out[2 * i] = v;
    out[2 * i + 1] = -v;
  }
  return out;
}

// Hands block `n` to the host's send side and runs its pass 20 ms later.
void sendBlock(SessionEngine& host, testing::FakeClock& clock, uint32_t n) {
  const std::vector<float> b = block(n);
  std::vector<float> left(kBlockFrames), right(kBlockFrames);
  for (size_t i = 0; i < kBlockFrames; ++i) {
    left[i] = b[2 * i];
    right[i] = b[2 * i + 1];
  }
  host.pushSend(left.data(), right.data(), int(kBlockFrames));
  clock.advance(20ms);
  host.runPass(nowMs(clock));
}

struct EnginesRun {
  std::vector<Bytes> atRelay;  // what the host sent
  EngineStatus heard;
  float loudest = 0;
};

// `produced`: the blocks after which the host's encoder gives a frame.
EnginesRun runEngines(CodecId codec, bool sealed, const std::vector<bool>& produced) {
  testing::TestCa ca;
  testing::FakeClock clock;
  testing::TempDir dir;
  testing::WatchDouble watch(dir.path());
  watch.set_greeting({kStatement});
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{}});
  auto env = [&] {
    return EngineEnvironment{.clock = clock,
                             .net = testing::plugin_test_net(relay.port(), ca.ca_pem()),
                             .dataDir = dir.path(),
                             .startThread = false,
                             .watchReceiveTimeout = kQuickWatch};
  };
  SessionEngine host(env()), listener(env());
  host.configure({.receive = 0, .codec = uint8_t(codec), .autoQuality = 0, .bufferMs = 100});
  listener.configure({.receive = 1, .codec = uint8_t(codec), .bufferMs = 100});
  std::string error;
  nlohmann::json claims = {{"sid", kSealedEnginesSid}, {"v", 1}, {"uid", 5}};
  if (sealed) claims["e2e"] = 1;  // the token claim that the session is end to end
  EXPECT_TRUE(host.join(sealedLinkFor(claims), error)) << error;
  EXPECT_TRUE(relay.wait_until([&] { return host.client().iAmHost.load(); }, 20s));
  claims["uid"] = 6;
  EXPECT_TRUE(listener.join(sealedLinkFor(claims), error)) << error;
  EXPECT_TRUE(relay.wait_until([&] { return listener.client().welcomed.load(); }, 20s));
  if (sealed) {
    // The first passes start both key watches.
    host.runPass(nowMs(clock));
    listener.runPass(nowMs(clock));
    EXPECT_TRUE(watch.wait_until([&] { return host.keys().status().canSend && listener.keys().status().hasKeys; }));
  }

  EnginesRun run;
  std::vector<float> outL(kBlockFrames), outR(kBlockFrames);
  for (uint32_t n = 0; n < uint32_t(produced.size()); ++n) {
    sendBlock(host, clock, n);
    if (produced[n]) {
      // The listener's queue fills on its own thread, which tells the double nothing.
      EXPECT_TRUE(relay.wait_until([&] { return listener.queuedFrames() > 0; }, 20s, 1ms));
    }
    listener.runPass(nowMs(clock));
    listener.pullReceive(outL.data(), outR.data(), int(kBlockFrames));
    for (size_t i = 0; i < kBlockFrames; ++i) run.loudest = std::max(run.loudest, std::fabs(outL[i]));
  }
  clock.advance(200ms);
  listener.runPass(nowMs(clock));
  run.atRelay = relay.connection(0).binaries;
  run.heard = listener.status();
  return run;
}

TEST(SealedEnginesTest, PcmAndFlacArriveBitExactPlainAndSealed) {
  const int kBlocks = 40;
  for (const CodecId codec : {CodecId::kPcm24, CodecId::kFlac}) {
    // The frames the host's encoder makes of these blocks.
    std::vector<Bytes> payloads;
    std::vector<bool> producedAt;
    auto encoder = makeEncoder(codec, kOpusDefaultBitrate);
    EncodedFrame frame;
    for (uint32_t n = 0; n < uint32_t(kBlocks); ++n) {
      bool produced = false;
      ASSERT_TRUE(encoder->encode(block(n).data(), frame, produced));
      if (produced) payloads.push_back(frame.bytes);
      producedAt.push_back(produced);
    }
    for (const bool sealed : {false, true}) {
      SCOPED_TRACE(std::string(codec == CodecId::kPcm24 ? "pcm" : "flac") + (sealed ? " sealed" : " plain"));
      const EnginesRun run = runEngines(codec, sealed, producedAt);
      ASSERT_EQ(run.atRelay.size(), payloads.size());

      // Each frame at the relay opens (when sealed) into exactly the encoder's bytes.
      E2eKeys tap;
      ASSERT_TRUE(tap.handleMessage(kStatement));
      for (size_t i = 0; i < payloads.size(); ++i) {
        const Bytes& sent = run.atRelay[i];
        ASSERT_GT(sent.size(), 24u);
        ASSERT_EQ(sent[1], sealed ? 2 : 1);
        std::string plain(sent.begin(), sent.end());
        if (sealed) {
          std::vector<std::string> opened;
          tap.openFrames(plain, 5, 0, opened);
          ASSERT_EQ(opened.size(), 1u) << i;
          plain = opened[0];
        }
        EXPECT_EQ(Bytes(plain.begin() + 24, plain.end()), payloads[i]) << i;
      }

      const EngineStatus& heard = run.heard;
      EXPECT_GT(run.loudest, 0.4f);
      EXPECT_TRUE(heard.streaming);
      EXPECT_EQ(heard.concealed, 0u);
      EXPECT_EQ(heard.e2e, sealed);
      if (sealed) {
        EXPECT_TRUE(heard.keysReady);
        EXPECT_EQ(heard.delivered, payloads.size());
        EXPECT_EQ(heard.notDelivered, 0u);
        EXPECT_EQ(heard.client.status, "Connected - end-to-end encrypted");
      }
    }
  }
}

TEST(SealedEnginesTest, StatusTextsFollowTheKeyState) {
  testing::TestCa ca;
  testing::FakeClock clock;
  testing::TempDir dir;
  testing::WatchDouble watch(dir.path());
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{.e2e = true}});
  SessionEngine engine(EngineEnvironment{.clock = clock,
                                         .net = testing::plugin_test_net(relay.port(), ca.ca_pem()),
                                         .dataDir = dir.path(),
                                         .startThread = false,
                                         .watchReceiveTimeout = kQuickWatch});
  std::string error;
  ASSERT_TRUE(engine.join(sealedLinkFor({{"sid", kSealedEnginesSid}, {"v", 1}, {"uid", 6}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return engine.client().welcomed.load(); }, 20s));
  auto textWhen = [&](const std::function<bool(const E2eStatus&)>& pred) {
    EXPECT_TRUE(watch.wait_until([&] { return pred(engine.keys().status()); }));
    clock.advance(1s);
    engine.runPass(nowMs(clock));
    return engine.status().client.status;
  };
  const std::string openIt =
      "This session is end-to-end encrypted. Open it in the Halvern Session app on this computer: the plugin gets "
      "its keys from there. Nothing is sent or played until then.";
  // The first pass starts the key watch, which the relay's "e2e" asked for;
  // the watch may link within that pass, and the text then already says so.
  const std::string first = textWhen([](const E2eStatus& s) { return !s.linked; });
  EXPECT_TRUE(first == openIt || first == "Securing the connection...") << first;
  EXPECT_EQ(textWhen([](const E2eStatus& s) { return s.linked; }), "Securing the connection...");
  watch.send(kStatement);
  EXPECT_EQ(textWhen([](const E2eStatus& s) { return s.hasKeys; }), "Connected - end-to-end encrypted");
  watch.send(R"({"t":"keys","required":false})");
  EXPECT_EQ(textWhen([](const E2eStatus& s) { return s.keyState == int32_t(KeyState::kNotRequired); }),
            "The encryption check did not match, so nothing is sent or played. Rejoin the session in the Halvern "
            "Session app.");
  watch.send(R"({"t":"none"})");
  EXPECT_EQ(textWhen([](const E2eStatus& s) { return s.keyState == int32_t(KeyState::kWithdrawn); }), openIt);

  // Leaving stops the key watch; it stays stopped until the next join.
  engine.leave();
  EXPECT_FALSE(engine.keys().status().linked);
  const int hellos = watch.hellos();
  clock.advance(1s);
  engine.runPass(nowMs(clock));
  EXPECT_EQ(watch.connections(), hellos);

  // Joining the same session again starts it on the next pass; another
  // session stops it and starts it afresh with the new id.
  ASSERT_TRUE(engine.join(sealedLinkFor({{"sid", kSealedEnginesSid}, {"v", 1}, {"uid", 6}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return engine.client().welcomed.load(); }, 20s));
  clock.advance(1s);
  engine.runPass(nowMs(clock));
  ASSERT_TRUE(watch.wait_until([&] { return watch.hellos() == hellos + 1; }));
  const std::string otherSid = "ZyXwVuTsRqPoNmLkJiHgFe";
  ASSERT_TRUE(engine.join(sealedLinkFor({{"sid", otherSid}, {"v", 1}, {"uid", 6}}), error)) << error;
  EXPECT_FALSE(engine.keys().status().linked);
  ASSERT_TRUE(relay.wait_until([&] { return engine.client().welcomed.load(); }, 20s));
  clock.advance(1s);
  engine.runPass(nowMs(clock));
  ASSERT_TRUE(watch.wait_until([&] { return watch.hellos() == hellos + 2; }));
  EXPECT_NE(watch.received("hello").back().find(otherSid), std::string::npos);
}

TEST(SealedEnginesTest, AHostBackFromALostConnectionResendsItsSealedFramesInOrder) {
  testing::TestCa ca;
  testing::FakeClock clock;
  testing::TempDir dir;
  testing::WatchDouble watch(dir.path());
  watch.set_greeting({kStatement});
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{.host_kept_on_loss = true}});
  SessionEngine host(EngineEnvironment{.clock = clock,
                                       .net = testing::plugin_test_net(relay.port(), ca.ca_pem()),
                                       .dataDir = dir.path(),
                                       .startThread = false,
                                       .watchReceiveTimeout = kQuickWatch});
  host.configure({.receive = 0, .codec = uint8_t(CodecId::kPcm24), .autoQuality = 0, .bufferMs = 100});
  std::string error;
  ASSERT_TRUE(host.join(sealedLinkFor({{"sid", kSealedEnginesSid}, {"v", 1}, {"uid", 5}, {"e2e", 1}}), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return host.client().iAmHost.load(); }, 20s));
  host.runPass(nowMs(clock));
  ASSERT_TRUE(watch.wait_until([&] { return host.keys().status().canSend; }));
  const uint32_t epoch = host.client().hostEpoch;

  for (uint32_t n = 0; n < 10; ++n) sendBlock(host, clock, n);
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).binaries.size() == 10; }));

  // Two more blocks while the connection is gone are kept for the resend too.
  relay.drop(0);
  ASSERT_TRUE(relay.wait_until([&] { return !host.client().welcomed.load(); }));
  for (uint32_t n = 10; n < 12; ++n) sendBlock(host, clock, n);
  clock.advance(5s);  // past the longest reconnection delay
  host.client().wake();
  ASSERT_TRUE(relay.wait_until([&] { return host.client().welcomed.load(); }, 20s));
  EXPECT_TRUE(host.client().iAmHost);
  EXPECT_EQ(host.client().hostEpoch, epoch);
  sendBlock(host, clock, 12);
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(1).binaries.size() == 13; }));

  // The same sealed bytes as before, in order, then the two kept and the new one.
  const std::vector<Bytes> before = relay.connection(0).binaries, after = relay.connection(1).binaries;
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(after[i], before[i]) << i;
  E2eKeys tap;
  ASSERT_TRUE(tap.handleMessage(kStatement));
  for (size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i][1], 2) << i;  // sealed
    std::vector<std::string> opened;
    tap.openFrames(std::string(after[i].begin(), after[i].end()), 5, 0, opened);
    ASSERT_EQ(opened.size(), 1u) << i;
    FrameHeader h;
    ASSERT_TRUE(readFrameHeader(reinterpret_cast<const uint8_t*>(opened[0].data()), opened[0].size(), h));
    EXPECT_EQ(h.seq, i);
  }
}

}  // namespace
}  // namespace hv::plugin
