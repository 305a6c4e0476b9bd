// A sending and a receiving engine on their own threads, sealing end to end
// for a minute with keys from the watch double, while the keys rotate every
// 5 s and the watch link is dropped now and then: the sanitizers see the
// engine, watch and socket threads of both at work together. The test's
// thread plays both hosts' audio threads, one 20 ms block per 20 ms of real
// time. HV_SOAK_SECONDS sets another length for a local run.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/encoding.h"
#include "base/env.h"
#include "plugin/core/engine/session_engine.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/temp_dir.h"
#include "testing/watch/watch_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";

std::string linkFor(uint64_t uid) {
  const std::string text = nlohmann::json{{"sid", kSid}, {"v", 1}, {"uid", uid}, {"e2e", 1}}.dump();
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
  return makeSessionLink(token, "wss://relay1.hv.test/session/ws", testing::kTestServiceDomain);
}

std::string statementFor(uint64_t epoch) {
  auto secret = [](uint64_t e) { return std::string(64, "0123456789abcdef"[e % 16]); };
  nlohmann::json s = {{"t", "keys"}, {"required", true}, {"epoch", epoch}, {"daw", secret(epoch)},
                      {"prev", nullptr}, {"leaf", 2}, {"inst", 1}, {"send", true}, {"leaves", {{"5", {2}}}}};
  if (epoch > 0) s["prev"] = {{"epoch", epoch - 1}, {"daw", secret(epoch - 1)}};
  return s.dump();
}

TEST(EngineSoakTest, TwoEnginesSealAndOpenForAMinute) {
  const auto seconds = env_get("HV_SOAK_SECONDS");
  const std::chrono::seconds length(seconds ? std::stoi(*seconds) : 60);

  testing::TestCa ca;
  testing::TempDir dir;
  testing::WatchDouble watch(dir.path());
  uint64_t epoch = 1;
  watch.set_greeting({statementFor(epoch)});
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{}});
  auto env = [&] {
    return EngineEnvironment{.net = testing::plugin_test_net(relay.port(), ca.ca_pem()), .dataDir = dir.path()};
  };
  SessionEngine host(env()), listener(env());
  host.configure({.receive = 0});
  listener.configure({.receive = 1, .bufferMs = 200});
  std::string error;
  ASSERT_TRUE(host.join(linkFor(5), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return host.client().iAmHost.load(); }, 20s));
  ASSERT_TRUE(listener.join(linkFor(6), error)) << error;
  ASSERT_TRUE(watch.wait_until([&] { return host.status().keysReady && listener.status().keysReady; }));

  std::vector<float> left(kBlockFrames), right(kBlockFrames), outL(kBlockFrames), outR(kBlockFrames);
  uint64_t sample = 0;
  int blocks = 0;
  const auto start = std::chrono::steady_clock::now();
  auto tick = start;
  auto nextRotation = start + 5s;
  auto nextDrop = start + 17s;
  while (tick - start < length) {
    for (size_t i = 0; i < kBlockFrames; ++i) {
      left[i] = 0.4f * std::sin(float(sample++) * 0.03f);
      right[i] = -left[i];
    }
    host.pushSend(left.data(), right.data(), int(kBlockFrames));
    listener.pullReceive(outL.data(), outR.data(), int(kBlockFrames));
    ++blocks;
    if (tick >= nextRotation) {
      watch.send(statementFor(++epoch));
      nextRotation += 5s;
    }
    if (tick >= nextDrop) {
      watch.drop();  // the link comes back a second later with the greeting
      watch.set_greeting({statementFor(epoch)});
      nextDrop += 17s;
    }
    // The audio clock: the next block is due 20 ms after this one.
    tick += 20ms;
    std::this_thread::sleep_until(tick);
  }

  const EngineStatus sent = host.status();
  const EngineStatus heard = listener.status();
  SCOPED_TRACE(::testing::Message() << "blocks " << blocks << " sealed " << sent.sealed << " sealFailures "
                                    << sent.sealFailures << " sendDrops " << sent.sendDrops << " delivered "
                                    << heard.delivered << " notDelivered " << heard.notDelivered << " notHost "
                                    << heard.notHost << " noKey " << heard.noKey << " queued " << heard.queued
                                    << " verdictDropped " << heard.verdictDropped);
  EXPECT_FALSE(host.failed());
  EXPECT_FALSE(listener.failed());
  EXPECT_GT(sent.sealed, uint64_t(blocks) / 2);
  EXPECT_GT(heard.delivered, uint64_t(blocks) / 2);
  EXPECT_EQ(heard.openFailed, 0u);
  EXPECT_FALSE(watch.received("tx").empty());
  EXPECT_FALSE(watch.received("rx").empty());
  EXPECT_GE(watch.hellos(), 2 + 2 * int(length / 17s));  // each drop ends both links
}

}  // namespace
}  // namespace hv::plugin
