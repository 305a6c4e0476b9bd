// The desktop program (OpenSSL) and the plug-in (mbedTLS) must seal and open
// each other's DAW frames and watch lines byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/e2e_labels.h"
#include "desktop/e2e/sframe.h"
#include "desktop/e2e/watch_crypto.h"
#include "plugin/core/sframe/sframe.h"
#include "plugin/core/sframe/watch_line.h"

namespace hv {
namespace {

namespace L = e2e_labels;

// The desktop's receiver for epoch 300 and the class secret the plug-in works from, both derived
// from one base, so the tests need no key exchange. The epoch must be added before the export,
// which reads its secrets out of rx.
struct Room {
  e2e::Secret32 base;
  e2e::SframeReceiver rx;
  e2e::Secret32 daw_secret;
  Room() {
    for (size_t i = 0; i < 32; ++i) base.bytes[i] = uint8_t(3 * i + 1);
    e2e::sframe_receiver_add_epoch(rx, base, 300, e2e::LeafSet().set(), {});
    // The DAW secret the desktop hands the plug-in is the epoch's class-1 secret.
    daw_secret = e2e::sframe_export_class_secrets(rx, L::kClassDaw).at(0).second;
  }
};

// Both sides take the header beside the payload, and it does not come back in the opened text. Its
// 24 bytes match what writeFrameHeader writes before the payload; the content is arbitrary.
const std::vector<uint8_t> kHeader24(24, 0x48);

TEST(InteropTest, PluginFramesOpenOnTheDesktop) {
  Room room;
  plugin::SFrame::SendContext tx;
  ASSERT_TRUE(tx.init(room.daw_secret.data(), 300, 4, 9));
  // Both sides must pack the KID alike, as the receiver finds its key by it. Laid out as in
  // SetUpRanges of sframe_test.cc, these values give 0x2C041009: the low byte of 300, then 4, then
  // class 1 above the 12-bit stream 9.
  EXPECT_EQ(tx.kid, e2e::make_kid(300, 4, 1, 9));
  // Keys change every 512 counters, so 511 and 512 straddle a change and 1500 lies in the third
  // slot. The order is ascending so that the replay window sees each frame as new.
  for (uint64_t ctr : {0ull, 1ull, 511ull, 512ull, 1500ull}) {
    SCOPED_TRACE(ctr);
    tx.counter = ctr;
    std::vector<uint8_t> frame;
    uint64_t used;
    uint8_t fp[16];
    const std::vector<uint8_t> payload(150, uint8_t(ctr));
    ASSERT_TRUE(tx.seal(kHeader24.data(), kHeader24.size(), payload.data(), payload.size(), frame, used, fp));
    Bytes plain;
    auto opened = e2e::sframe_open(room.rx, frame, kHeader24, plain);
    ASSERT_TRUE(opened);
    EXPECT_EQ(plain, payload);
    EXPECT_EQ(opened->counter, ctr);
    EXPECT_TRUE(std::equal(fp, fp + 16, opened->digest.begin()));
  }
}

TEST(InteropTest, DesktopFramesOpenInThePlugin) {
  Room room;
  auto tx = e2e::sframe_kid_sender(room.base, e2e::make_kid(300, 7, 1, 2));
  ASSERT_TRUE(tx);
  plugin::SFrame::RecvContext rx;
  ASSERT_TRUE(rx.init(room.daw_secret.data(), 300, 7, 2));
  // 7 is the last counter that fits in the header's first byte and 8 the first that needs a byte
  // of its own; 512 and 1024 each start a new slot.
  for (uint64_t ctr : {0ull, 7ull, 8ull, 511ull, 512ull, 1024ull}) {
    SCOPED_TRACE(ctr);
    tx->counter = ctr;
    Bytes frame;
    const Bytes payload(4096, uint8_t(ctr));
    auto sealed = e2e::sframe_seal(*tx, kHeader24, payload, frame);
    ASSERT_TRUE(sealed);
    std::vector<uint8_t> plain;
    uint64_t got;
    uint8_t fp[16];
    ASSERT_TRUE(rx.open(frame.data(), frame.size(), kHeader24.data(), kHeader24.size(), plain, got, fp));
    EXPECT_EQ(plain, payload);
    EXPECT_EQ(got, ctr);
    EXPECT_TRUE(std::equal(fp, fp + 16, sealed->digest.begin()));
  }
}

TEST(InteropTest, WatchProofsAndLines) {
  const std::string secret = "an-app-link-secret-of-more-than-32-chars";
  const uint8_t np[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t na[16] = {0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
                          0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff, 0x00};

  // The plug-in checks the desktop's proof and answers with its own.
  std::vector<uint8_t> input(L::kWatchAppProofLabel.begin(), L::kWatchAppProofLabel.end());
  input.insert(input.end(), np, np + 16);
  input.insert(input.end(), na, na + 16);
  uint8_t mac[32];
  ASSERT_TRUE(plugin::hmacSha256(secret, input.data(), input.size(), mac));
  EXPECT_EQ(plugin::toHex(mac, 32), e2e::hex_lower(e2e::watch_app_proof(secret, np, na)));
  // The plug-in's proof has its own label and takes the nonces in the opposite order, so neither
  // side's proof can be sent back as the other's.
  input.assign(L::kWatchPluginProofLabel.begin(), L::kWatchPluginProofLabel.end());
  input.insert(input.end(), na, na + 16);
  input.insert(input.end(), np, np + 16);
  ASSERT_TRUE(plugin::hmacSha256(secret, input.data(), input.size(), mac));
  EXPECT_TRUE(e2e::hex_mac_matches(e2e::watch_plugin_proof(secret, np, na), plugin::toHex(mac, 32)));

  auto desk = e2e::watch_keys_derive(secret, np, na);
  ASSERT_TRUE(desk);
  plugin::WatchKey p2a, a2p;
  ASSERT_TRUE(plugin::deriveWatchKey(secret, L::kWatchPluginToAppLabel, np, na, p2a));
  ASSERT_TRUE(plugin::deriveWatchKey(secret, L::kWatchAppToPluginLabel, np, na, a2p));

  // An empty message still gives a line of 32 hex characters, the bare tag; 30000 bytes is
  // kWatchMaxPlain, the longest message allowed, and gives 60032.
  for (std::string msg : {std::string(R"({"t":"keys","required":false})"), std::string(), std::string(30000, 'k')}) {
    auto line = e2e::watch_seal_next(*desk, as_bytes(msg));
    ASSERT_TRUE(line);
    std::string opened;
    ASSERT_TRUE(plugin::openWatchLine(a2p, *line, opened));
    EXPECT_EQ(opened, msg);

    std::string back;
    ASSERT_TRUE(plugin::sealWatchLine(p2a, msg, back));
    auto plain = e2e::watch_open_next(*desk, back + "\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(as_chars(plain->span()), msg);
  }
  // Upper-case hex from the desktop side opens in the plug-in as well.
  auto line = e2e::watch_seal_next(*desk, as_bytes(std::string("{}")));
  std::string upper = *line;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string opened;
  // The loop used counters 0 to 2, so this line is sealed at 3. Opening it moves a2p to 4, and the
  // same text then fails because the nonce no longer matches.
  EXPECT_TRUE(plugin::openWatchLine(a2p, upper, opened));
  EXPECT_FALSE(plugin::openWatchLine(a2p, upper, opened));  // the counter moved on
}

}  // namespace
}  // namespace hv
