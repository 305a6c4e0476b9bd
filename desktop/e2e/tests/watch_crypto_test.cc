/*
 * Checks the proofs, nonce decoding and sealed lines that the watch handshake and its connection
 * are built on. Both parties are played in one process: each derives its keys from the same secret
 * and nonce pair, and the peer swaps its two directions so that it can open what the desktop
 * sealed. Sealing and opening each advance a counter kept in the key set, so the line tests follow
 * those counters as closely as the text. Failures are compared by exact error, which separates bad
 * form from a bad tag.
 */
#include "desktop/e2e/watch_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "testing/hex.h"

namespace hv::e2e {
namespace {

using hv::testing::from_hex;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef-app-link";
const Bytes kNp = from_hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
const Bytes kNa = from_hex("f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff");

// The inputs are fixed, so two calls give equal keys, and two sides that never exchange anything
// can still understand each other.
WatchKeys keys() { return *watch_keys_derive(kSecret, kNp, kNa); }

std::string text_of(const SecretBytes& b) { return std::string(as_chars(b.span())); }

TEST(WatchProofTest, EachSideProvesTheSecret) {
  const Mac32 app = watch_app_proof(kSecret, kNp, kNa);
  EXPECT_TRUE(hex_mac_matches(app, hex_lower(app)));
  std::string upper = hex_lower(app);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_TRUE(hex_mac_matches(app, upper));

  const Mac32 plugin = watch_plugin_proof(kSecret, kNp, kNa);
  // Each entry changes one input of the right proof, so a match would mean that this input does
  // not count towards the result.
  const struct { const char* name; Mac32 proof; } kWrong[] = {
      {"nonces swapped", watch_plugin_proof(kSecret, kNa, kNp)},
      {"other side's label", watch_app_proof(kSecret, kNp, kNa)},
      {"other secret", watch_plugin_proof("another secret of 32 characters!!", kNp, kNa)},
  };
  for (const auto& c : kWrong) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(hex_mac_matches(plugin, hex_lower(c.proof)));
  }
  const std::string good = hex_lower(plugin);
  EXPECT_TRUE(hex_mac_matches(plugin, good));
  EXPECT_FALSE(hex_mac_matches(plugin, good.substr(0, 62)));  // 31 bytes
  EXPECT_FALSE(hex_mac_matches(plugin, good + "0"));          // odd length
  EXPECT_FALSE(hex_mac_matches(plugin, good + "00"));         // 33 bytes
  // This is the hex length of 65537 bytes, far over the 32 of a proof.
  EXPECT_FALSE(hex_mac_matches(plugin, std::string(131074, '0')));
  // The length is right here and only the first pair is not hex.
  EXPECT_FALSE(hex_mac_matches(plugin, "zz" + good.substr(2)));
}

TEST(WatchProofTest, NonceFromHex) {
  EXPECT_EQ(watch_nonce_decode(hex_lower(kNp))->at(15), 0x0f);
  EXPECT_TRUE(watch_nonce_decode("000102030405060708090A0B0C0D0E0F"));
  // In order: nothing, 1 byte, 15 bytes, 17 bytes, an odd 31 digits, and 32 characters that start
  // with a non-hex pair. Only exactly 16 bytes of hex pass.
  for (std::string_view bad : {"", "00", "000102030405060708090a0b0c0d0e", "000102030405060708090a0b0c0d0e0f00",
                               "000102030405060708090a0b0c0d0e0", "zz0102030405060708090a0b0c0d0e0f"}) {
    EXPECT_FALSE(watch_nonce_decode(bad)) << bad;
  }
}

TEST(WatchLineTest, SealsAndOpensInOrder) {
  WatchKeys desk = keys();
  // The peer's view: it opens what the desktop sealed with the same key.
  WatchKeys peer = keys();
  std::swap(peer.app_to_plugin, peer.plugin_to_app);

  const Bytes msg = {'{', '}'};
  auto first = watch_seal_next(desk, msg);
  auto second = watch_seal_next(desk, msg);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);  // the counter differs
  // The tag adds 16 bytes and hex doubles the sum: 2 * (2 + 16) = 36 characters.
  EXPECT_EQ(first->size(), 2 * (msg.size() + 16));
  // Opening tolerates a trailing CR LF, and leading blanks in the next line.
  EXPECT_EQ(text_of(*watch_open_next(peer, *first + "\r\n")), "{}");
  EXPECT_EQ(text_of(*watch_open_next(peer, "  " + *second)), "{}");
  EXPECT_EQ(peer.opened, 2u);

  auto empty = watch_seal_next(desk, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 32u);
  auto opened = watch_open_next(peer, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(WatchLineTest, ALostLineBreaksTheRest) {
  WatchKeys desk = keys();
  WatchKeys peer = keys();
  std::swap(peer.app_to_plugin, peer.plugin_to_app);
  const Bytes msg = {'x'};
  const std::string l0 = *watch_seal_next(desk, msg);
  const std::string l1 = *watch_seal_next(desk, msg);
  // l1 was sealed under counter 1 while the peer still expects 0, so the tag fails. The failure
  // leaves the counter at 0, which is why l0 and then l1 still open below.
  EXPECT_EQ(watch_open_next(peer, l1).error(), auth_failed("line tag"));
  EXPECT_EQ(peer.opened, 0u);
  EXPECT_TRUE(watch_open_next(peer, l0));
  EXPECT_TRUE(watch_open_next(peer, l1));
}

TEST(WatchLineTest, RejectsBadLines) {
  WatchKeys k = keys();
  const Bytes msg(5, 'a');
  std::string line = *watch_line_seal(k.app_to_plugin, 0, msg);
  std::string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_TRUE(watch_line_open(k.app_to_plugin, 0, upper));

  std::string tampered = line;
  // The replacement is still a hex digit, so the line gets past the hex check and fails at the
  // tag.
  tampered[0] = tampered[0] == '0' ? '1' : '0';
  // An odd 31 characters is not hex at all, while 30 characters decode to 15 bytes, one fewer than
  // the tag alone needs.
  const struct { const char* name; std::string text; E2eError want; } kCases[] = {
      {"31 characters", std::string(31, 'a'), malformed("line hex")},
      {"not hex", std::string(40, 'g'), malformed("line hex")},
      {"too long", std::string(131074, '0'), malformed("line hex")},
      {"30 characters", std::string(30, 'a'), malformed("line short")},
      {"tampered", tampered, auth_failed("line tag")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watch_line_open(k.app_to_plugin, 0, c.text).error(), c.want);
  }
  // An untouched line also fails under the next counter or under the other direction's key.
  EXPECT_EQ(watch_line_open(k.app_to_plugin, 1, line).error(), auth_failed("line tag"));
  EXPECT_EQ(watch_line_open(k.plugin_to_app, 0, line).error(), auth_failed("line tag"));
}

TEST(WatchLineTest, PlaintextLimit) {
  WatchKeys k = keys();
  EXPECT_TRUE(watch_seal_next(k, Bytes(kWatchMaxLinePlain, 'a')));
  EXPECT_EQ(watch_seal_next(k, Bytes(kWatchMaxLinePlain + 1, 'a')).error(), malformed("line too long"));
  // The refused line used up no counter value, so only the first seal counts.
  EXPECT_EQ(k.sealed, 1u);
}

}  // namespace
}  // namespace hv::e2e
