/*
 * Checks the parity parameter record's byte form, the on/off switch, and recovery of a picture's
 * fragments. The recovery tests share one path: make_picture cuts and encodes a picture, all_of
 * turns its shards into filled slots, a test resets some of them, and fec_recover must return the
 * original fragments at their own lengths. The refusal test spoils one thing at a time in an
 * otherwise recoverable picture and expects no result.
 */
#include "desktop/fec/fec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "desktop/fec/tests/codec_fixture.h"
#include "testing/hex.h"

namespace hv::fec {
namespace {

using hv::testing::from_hex;
using Slots = std::vector<std::optional<Bytes>>;

TEST(ParityParamsTest, KnownAnswerAndRoundTrip) {
  const ParityParams p{.parity_count = 3, .shard_size = 1100, .fragment_size = 1100, .last_size = 37};
  // After two single bytes come four 16-bit fields, low byte first: 0300 is 3, 4c04 is 0x044c =
  // 1100, and 2500 is 37.
  const Bytes want = from_hex("01 01 0300 4c04 4c04 2500");
  Bytes out;
  ByteWriter w(out);
  parity_params_write(p, w);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out, want);
  EXPECT_EQ(parity_params_parse(want), p);
}

TEST(ParityParamsTest, RejectsMalformed) {
  // Besides empty input, these are the known answer cut one byte short, then with its first and
  // its second byte changed.
  for (const char* bad : {"", "01 01 0300 4c04 4c04 25", "02 01 0300 4c04 4c04 2500", "01 00 0300 4c04 4c04 2500"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parity_params_parse(from_hex(bad)));
  }
}

TEST(FecSwitchTest, OnlyZeroTurnsItOff) {
  EXPECT_TRUE(fec_switch_from(std::nullopt));
  EXPECT_FALSE(fec_switch_from("0"));
  // The match is exact: a doubled zero or a space beside it leaves the switch on, as do bytes that
  // are not valid UTF-8.
  for (const char* on : {"", "1", "00", "off", " 0", "0 ", "\xff\xfe"}) EXPECT_TRUE(fec_switch_from(on)) << on;
}

// A picture cut into fragments of F bytes and a last one of C bytes, with k
// parity shards built the way the sender builds them.
struct Picture {
  std::vector<Bytes> fragments;
  std::vector<Bytes> parity;
  ParityParams params;
};

Picture make_picture(size_t n, uint16_t f, uint16_t c, uint16_t k) {
  Picture p;
  // Rounds the longest fragment up to an even size, since the code works on 16-bit symbols: 1100
  // stays 1100, 1001 becomes 1002. A single fragment counts only c.
  const uint16_t s = static_cast<uint16_t>(((n > 1 ? std::max(f, c) : c) + 1) & ~1);
  for (size_t i = 0; i < n; ++i) p.fragments.push_back(testing::make_shard(i, i + 1 == n ? c : f, 3));
  // Pads copies, so that fragments keeps the unpadded bytes the tests compare against.
  std::vector<Bytes> shards = p.fragments;
  for (Bytes& b : shards) b.resize(s, 0);
  p.parity = rs_encode(testing::spans(shards), k);
  p.params = {k, s, static_cast<uint16_t>(n > 1 ? f : 0), c};
  return p;
}

Slots all_of(const std::vector<Bytes>& v) { return {v.begin(), v.end()}; }

TEST(FecRecoverTest, RestoresMissingFragmentsToTheirLengths) {
  // 1,100 + 1,100 + 37 bytes, the last lost: rebuilt as the shard's first 37 bytes.
  Picture pic = make_picture(3, 1100, 37, 2);
  ASSERT_EQ(pic.params.shard_size, 1100);
  Slots data = all_of(pic.fragments);
  data[2].reset();
  Slots parity{pic.parity[0], std::nullopt};
  auto out = fec_recover(data, parity, pic.params);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pic.fragments);

  // One fragment of 1,001 bytes: F = 0, S = 1,002.
  Picture single = make_picture(1, 0, 1001, 2);
  EXPECT_EQ(single.params, (ParityParams{2, 1002, 0, 1001}));
  out = fec_recover(Slots{std::nullopt}, Slots{std::nullopt, single.parity[1]}, single.params);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, single.fragments);

  // Two lost of five, rebuilt from the two parity shards.
  Picture five = make_picture(5, 300, 123, 2);
  // Two losses are the most that two parity shards can repair.
  data = all_of(five.fragments);
  data[0].reset();
  data[3].reset();
  out = fec_recover(data, all_of(five.parity), five.params);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, five.fragments);
}

TEST(FecRecoverTest, GivesNothingForBadSlotsOrParameters) {
  const Picture pic = make_picture(3, 1100, 37, 2);
  auto base = [&] {
    Slots d = all_of(pic.fragments);
    // One fragment has to be missing in each case; a complete picture is returned without its
    // parity being looked at, so the parity cases would not fail.
    d[1].reset();
    return d;
  };
  const Slots parity = all_of(pic.parity);
  const struct {
    const char* name;
    std::function<void(Slots&, Slots&, ParityParams&)> spoil;
  } kCases[] = {
      {"data slot of the wrong length", [](Slots& d, Slots&, ParityParams&) { d[0]->push_back(0); }},
      {"last slot of the wrong length", [](Slots& d, Slots&, ParityParams&) { d[2]->pop_back(); }},
      {"parity slot not S bytes", [](Slots&, Slots& p, ParityParams&) { p[1]->resize(1102); }},
      {"fewer slots than fragments", [](Slots& d, Slots& p, ParityParams&) { d[0].reset(), p[0].reset(); }},
      {"parity slots other than k", [](Slots&, Slots& p, ParityParams&) { p.pop_back(); }},
      {"k of 0", [](Slots&, Slots& p, ParityParams& q) { q.parity_count = 0, p.clear(); }},
      {"k of 257", [](Slots&, Slots& p, ParityParams& q) { q.parity_count = 257, p.resize(257); }},
      {"odd shard size", [](Slots&, Slots& p, ParityParams& q) {
         // The parity slots are resized to match, so the refusal comes from the odd size and not
         // from a slot length mismatch.
         q.shard_size = 1101;
         for (auto& s : p) s->resize(1101);
       }},
      {"fragments longer than the shard", [](Slots& d, Slots& p, ParityParams& q) {
         q.shard_size = 1000;
         for (auto& s : p) s->resize(1000);
         (void)d;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, because spoil changes them in place.
    Slots d = base(), p = parity;
    ParityParams q = pic.params;
    c.spoil(d, p, q);
    EXPECT_FALSE(fec_recover(d, p, q));
  }
  EXPECT_FALSE(fec_recover(Slots{}, parity, pic.params)) << "no data slots";
  EXPECT_FALSE(fec_recover(Slots(513), Slots(2), pic.params)) << "513 data slots";
}

TEST(FecRecoverTest, CompletePictureComesBackAsItIs) {
  // The one-byte parity slot does not fit a shard size of 1100, so success here shows that it was
  // ignored.
  const Picture pic = make_picture(3, 1100, 37, 2);
  // Parity is not even looked at when nothing is missing.
  auto out = fec_recover(all_of(pic.fragments), Slots{Bytes{1}, std::nullopt}, pic.params);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pic.fragments);
}

}  // namespace
}  // namespace hv::fec
