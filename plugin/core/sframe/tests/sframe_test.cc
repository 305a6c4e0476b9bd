/*
 * Checks the plug-in's sealing code without the desktop's: header coding, the primitives against
 * stored vectors, set-up ranges, the replay window, send counters that outlive a context, and use
 * from several threads. The replay and tamper tests share Streams, a sender and receiver with the
 * same secret and KID, and set the send counter by hand to produce frames out of order. Opening a
 * frame changes the receiver's window, so the order of the checks within those tests matters.
 */
#include "plugin/core/sframe/sframe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/e2e_labels.h"
#include "plugin/core/sframe/watch_line.h"
#include "testing/hex.h"

namespace hv::plugin {
namespace {

using hv::testing::from_hex;

// Both contexts are set up with the same secret, epoch, leaf and stream, so what tx seals rx can
// open. The checks here are EXPECT because ASSERT returns from the function, which a constructor
// or a function with a result does not allow.
struct Streams {
  uint8_t secret[32];
  SFrame::SendContext tx;
  SFrame::RecvContext rx;
  Streams() {
    for (int i = 0; i < 32; ++i) secret[i] = uint8_t(0xa0 + i);
    EXPECT_TRUE(tx.init(secret, 3, 2, 1));
    EXPECT_TRUE(rx.init(secret, 3, 2, 1));
  }
  // Sets the counter before sealing, so a test can make frames in any order, even older than one
  // already opened. No associated data is used, and open() must match that.
  std::vector<uint8_t> seal_at(uint64_t ctr, const std::vector<uint8_t>& payload = {1, 2, 3}) {
    tx.counter = ctr;
    std::vector<uint8_t> out;
    uint64_t used;
    uint8_t fp[16];
    EXPECT_TRUE(tx.seal(nullptr, 0, payload.data(), payload.size(), out, used, fp));
    return out;
  }
  bool open(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out;
    uint64_t ctr;
    uint8_t fp[16];
    return rx.open(frame.data(), frame.size(), nullptr, 0, out, ctr, fp);
  }
};

TEST(PluginSframeTest, HeaderExamples) {
  std::vector<uint8_t> h;
  SFrame::encodeHeader(4097, 0, h);
  EXPECT_EQ(h, from_hex("90 10 01"));
  h.clear();
  SFrame::encodeHeader(4097, 300, h);
  // 0x99 says that both numbers follow in two bytes each: 0x80 and 0x08 mark them as written out,
  // and 0x10 and 0x01 are their lengths less one. 4097 is 10 01 and 300 is 01 2c. Above, counter 0
  // fits in the first byte itself, which leaves 0x90.
  EXPECT_EQ(h, from_hex("99 10 01 01 2c"));
  uint64_t kid, ctr;
  size_t len;
  ASSERT_TRUE(SFrame::decodeHeader(h.data(), h.size(), kid, ctr, len));
  EXPECT_EQ(kid, 4097u);
  EXPECT_EQ(ctr, 300u);
  EXPECT_EQ(len, 5u);
  // In turn: a KID of 5 that should have been in the first byte, a KID with a leading zero byte, a
  // counter cut short, and no bytes at all. Each number has one valid encoding only.
  for (const char* bad : {"80 05", "90 00 10", "99 10 01 01", ""}) {
    const auto b = from_hex(bad);
    EXPECT_FALSE(SFrame::decodeHeader(b.data(), b.size(), kid, ctr, len)) << bad;
  }
}

TEST(PluginSframeTest, PublishedVectorThroughThePrimitives) {
  std::ifstream in(std::string(HV_VECTORS_DIR) + "/sframe/test-vectors.json");
  const auto v = nlohmann::json::parse(in);
  for (const auto& c : v["sframe"]) {
    // Suite 4 is AES-128-GCM with a 16-byte tag, which the fixed key and tag sizes below rely on.
    if (c["cipher_suite"] != 4) continue;
    const auto secret = from_hex(c["sframe_secret"].get<std::string>());
    const auto key_label = from_hex(c["sframe_key_label"].get<std::string>());
    uint8_t key[16];
    ASSERT_TRUE(SFrame::hkdfExpand(secret.data(), key_label.data(), key_label.size(), key, 16));
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), from_hex(c["sframe_key"].get<std::string>()));
    const auto nonce = from_hex(c["nonce"].get<std::string>());
    const auto aad = from_hex(c["aad"].get<std::string>());
    const auto pt = from_hex(c["pt"].get<std::string>());
    const auto ct = from_hex(c["ct"].get<std::string>());
    std::vector<uint8_t> out(pt.size() + 16);
    ASSERT_TRUE(SFrame::aeadCrypt(true, key, nonce.data(), aad.data(), aad.size(), pt.data(), pt.size(),
                                  out.data()));
    // The vector's ct starts with the SFrame header, while aeadCrypt gives only ciphertext and
    // tag. The difference in length is therefore the header to step over before comparing.
    const size_t header_len = ct.size() - out.size();
    EXPECT_EQ(out, std::vector<uint8_t>(ct.begin() + ptrdiff_t(header_len), ct.end()));
  }
}

TEST(PluginSframeTest, SetUpRanges) {
  uint8_t secret[32] = {};
  SFrame::SendContext tx;
  EXPECT_TRUE(tx.init(secret, 258, 255, 4095));
  // Only the low byte of the epoch goes into the KID: 258 is 0x102 and leaves 02. Then come FF for
  // 255 and 1FFF, class 1 above the 12 bits of stream 4095.
  EXPECT_EQ(tx.kid, 0x02FF1FFFu);
  EXPECT_FALSE(tx.init(secret, 1, 256, 0));
  // A failed init must also take back the readiness left by the successful one before it, or the
  // context could go on sealing with its old key.
  EXPECT_FALSE(tx.ready);
  EXPECT_FALSE(tx.init(secret, 1, 0, 4096));
}

TEST(PluginSframeTest, SlotsReplayAndLimits) {
  Streams s;
  // 511 is the last counter of the first key slot and 512 the first of the next, so opening them
  // in reverse needs the older slot's key after the newer one.
  const auto f511 = s.seal_at(511), f512 = s.seal_at(512);
  EXPECT_TRUE(s.open(f512));
  EXPECT_TRUE(s.open(f511));  // the older slot after the newer one
  EXPECT_FALSE(s.open(f511));
  EXPECT_TRUE(s.open(s.seal_at(700)));
  // The window covers 128 counters including the newest: with 700 seen, 573 is still accepted and
  // 572 is too old.
  EXPECT_TRUE(s.open(s.seal_at(700 - 127)));
  EXPECT_FALSE(s.open(s.seal_at(700 - 128)));
  EXPECT_TRUE(s.open(s.seal_at(900)));  // a gap of 200 leaves only the newest
  // The jump to 900 is wider than the window, so old marks must be dropped rather than shifted
  // onto wrong counters: 899 counts as unseen, while 700 is 200 behind and refused.
  EXPECT_TRUE(s.open(s.seal_at(899)));
  EXPECT_FALSE(s.open(s.seal_at(700)));

  std::vector<uint8_t> out;
  uint64_t ctr;
  uint8_t fp[16];
  const std::vector<uint8_t> big(SFrame::kMaxPayload + 1, 7);
  s.tx.counter = 5;
  EXPECT_TRUE(s.tx.seal(nullptr, 0, big.data(), big.size() - 1, out, ctr, fp));
  const size_t len = out.size();
  EXPECT_FALSE(s.tx.seal(nullptr, 0, big.data(), big.size(), out, ctr, fp));
  // A refused seal leaves the output as it was, both for one byte too many and for a counter of
  // 2^32.
  EXPECT_EQ(out.size(), len);
  s.tx.counter = 0x100000000ull;
  EXPECT_FALSE(s.tx.seal(nullptr, 0, big.data(), 1, out, ctr, fp));
  EXPECT_EQ(out.size(), len);
}

TEST(PluginSframeTest, TamperedFrameLeavesTheWindow) {
  Streams s;
  auto frame = s.seal_at(40);
  auto bad = frame;
  bad.back() ^= 0x80;
  // Starts non-empty so that the check below proves a failed open empties the output.
  std::vector<uint8_t> out = {9};
  uint64_t ctr;
  uint8_t fp[16];
  EXPECT_FALSE(s.rx.open(bad.data(), bad.size(), nullptr, 0, out, ctr, fp));
  EXPECT_TRUE(out.empty());
  // The counter may be recorded only after the tag has been checked. If the altered frame had
  // marked 40 as seen, the genuine frame opened next would be refused as a replay.
  EXPECT_FALSE(s.rx.windowValid);
  EXPECT_TRUE(s.open(frame));

  SFrame::RecvContext other;
  ASSERT_TRUE(other.init(s.secret, 3, 2, 2));  // another stream's KID
  EXPECT_FALSE(other.open(frame.data(), frame.size(), nullptr, 0, out, ctr, fp));
}

TEST(PluginSframeTest, ContextMadeAgainForAKidGoesOnFromItsNextCounter) {
  uint8_t secret[32] = {9};
  SFrame::SendCounters counters;
  std::vector<uint8_t> out;
  uint64_t ctr = 0;
  uint8_t fp[16];
  const uint8_t payload[3] = {1, 2, 3};
  {
    SFrame::SendContext tx;
    ASSERT_TRUE(tx.init(secret, 4, 1, 0));
    // resume must come before the first seal. The same secret and KID give the same keys, so
    // starting at 0 again would repeat nonces under AES-GCM, which breaks its protection.
    counters.resume(tx);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.seal(nullptr, 0, payload, 3, out, ctr, fp));
    counters.remember(tx);
  }
  SFrame::SendContext again, other;
  ASSERT_TRUE(again.init(secret, 4, 1, 0));
  ASSERT_TRUE(other.init(secret, 4, 1, 1));
  counters.resume(again);
  counters.resume(other);
  ASSERT_TRUE(again.seal(nullptr, 0, payload, 3, out, ctr, fp));
  // The first context used 0, 1 and 2, so this one goes on at 3. The other differs only in its
  // stream, thus in its KID, and starts at 0.
  EXPECT_EQ(ctr, 3u);
  ASSERT_TRUE(other.seal(nullptr, 0, payload, 3, out, ctr, fp));
  EXPECT_EQ(ctr, 0u);

  // A context that got less far never moves the KID's counter back.
  SFrame::SendContext behind;
  ASSERT_TRUE(behind.init(secret, 4, 1, 0));
  // This context is still at 0 while 3 is stored, since the frame sealed by again was never
  // remembered. The larger number must win.
  counters.remember(behind);
  counters.resume(behind);
  EXPECT_EQ(behind.counter, 3u);
}

// The engine and watch threads of several instances seal and open at once;
// every call must still give the right bytes.
TEST(PluginSframeTest, ThreadsSealingAndOpeningAtOnceAllSucceed) {
  constexpr int kThreads = 4, kFrames = 2000;
  // The threads only count failures; the main thread checks the total after joining them all.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      uint8_t secret[32];
      for (int i = 0; i < 32; ++i) secret[i] = uint8_t(t * 31 + i);
      SFrame::SendContext tx;
      SFrame::RecvContext rx;
      if (!tx.init(secret, 1, uint32_t(t), 0) || !rx.init(secret, 1, uint32_t(t), 0)) {
        ++failures;
        return;
      }
      std::vector<uint8_t> payload(960, uint8_t(t)), sealed, opened;
      uint64_t ctr;
      uint8_t fp_tx[16], fp_rx[16], mac[32];
      // 2000 frames per thread take the counter past 512, 1024 and 1536, so the keys also change
      // while other threads are sealing and opening.
      for (int f = 0; f < kFrames; ++f) {
        sealed.clear();
        payload[0] = uint8_t(f);
        const bool ok = tx.seal(nullptr, 0, payload.data(), payload.size(), sealed, ctr, fp_tx) &&
                        rx.open(sealed.data(), sealed.size(), nullptr, 0, opened, ctr, fp_rx) &&
                        opened == payload && std::memcmp(fp_tx, fp_rx, 16) == 0 &&
                        hmacSha256("a link secret", payload.data(), payload.size(), mac);
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace hv::plugin
