/*
 * Exercises frame encryption end to end: header coding, sealing, opening and the state a receiver
 * keeps between frames. A sender is built from an epoch secret and a KID and counts its own
 * frames. A receiver must first be given the epoch; it then checks a frame's header, finds the
 * epoch by the KID's low epoch byte, and keeps a replay window per stream. Published vectors fix
 * the wire format, and the remaining tests drive the receiver through tampering, replays, epoch
 * changes and limits.
 */
#include "desktop/e2e/sframe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

#include "base/encoding.h"
#include "testing/hex.h"

namespace hv::e2e {
namespace {

using hv::testing::from_hex;
using namespace std::chrono_literals;

nlohmann::json load_vectors() {
  std::ifstream in(std::string(HV_VECTORS_DIR) + "/sframe/test-vectors.json");
  return nlohmann::json::parse(in);
}

Secret32 secret_of(uint8_t fill) {
  Secret32 s;
  s.bytes.fill(fill);
  return s;
}

// Lists every leaf as a member, so tests that use it are not stopped by the sender check.
LeafSet all_leaves() { return LeafSet().set(); }

// A receiver that holds `epoch` and a sender for one stream of it.
struct Fixture {
  Secret32 base = secret_of(7);
  SframeReceiver rx;
  Instant t0{};
  explicit Fixture(uint64_t epoch = 1) { sframe_receiver_add_epoch(rx, base, epoch, all_leaves(), t0); }
  // The KID must have a valid class, because the result is dereferenced unchecked. Its epoch byte
  // must also match the fixture's epoch for the receiver to find the secret.
  SframeSender sender(SframeKid kid) { return *sframe_kid_sender(base, kid); }
};

// Setting the counter first lets a test seal frames out of order or use one counter twice. The
// expectation is EXPECT because ASSERT can't be used in a function that returns a value.
Bytes seal_at(SframeSender& s, uint64_t counter, ByteSpan plain = {}, ByteSpan aad = {}) {
  s.counter = counter;
  Bytes out;
  EXPECT_TRUE(sframe_seal(s, aad, plain, out));
  return out;
}

TEST(SframeHeaderTest, PublishedVectorsAndRangeRefusals) {
  const auto v = load_vectors();
  ASSERT_GT(v["header"].size(), 200u);
  // With no epochs held, a frame that passes all the header checks must end in kNoGroupError,
  // which shows that those checks came first.
  SframeReceiver empty;
  for (const auto& c : v["header"]) {
    const uint64_t kid = c["kid"], ctr = c["ctr"];
    const Bytes want = from_hex(c["encoded"].get<std::string>());
    SCOPED_TRACE(::testing::Message() << kid << " " << ctr);
    uint8_t buf[kSframeMaxHeaderLen];
    const size_t len = sframe_header_encode(kid, ctr, buf);
    EXPECT_EQ(Bytes(buf, buf + len), want);
    auto h = sframe_parse_header(want);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kid, kid);
    EXPECT_EQ(h->ctr, ctr);
    EXPECT_EQ(h->len, want.size());

    Bytes frame = want;
    // Sixteen zero bytes take the place of a tag, so the frame is long enough and the length check
    // does not hide the range checks.
    frame.resize(want.size() + 16);
    Bytes plain;
    auto r = sframe_open(empty, frame, {}, plain);
    ASSERT_FALSE(r);
    // The branches follow the order of the receiver's checks: a vector whose KID and counter are
    // both too large must report the KID.
    if (kid > 0xFFFFFFFFull) {
      EXPECT_EQ(r.error(), malformed("kid range"));
    } else if (!kid_class_valid(SframeKid(kid))) {
      EXPECT_EQ(r.error(), malformed("kid class"));
    } else if (ctr > 0xFFFFFFFFull) {
      EXPECT_EQ(r.error(), malformed("ctr range"));
    } else {
      EXPECT_EQ(r.error(), kNoGroupError);
    }
  }
}

TEST(SframeHeaderTest, OwnExamples) {
  uint8_t buf[kSframeMaxHeaderLen];
  size_t len = sframe_header_encode(5, 3, buf);
  // Values below 8 fit in the header byte itself: KID 5 in the high nibble and counter 3 in the
  // low one give 0x53.
  EXPECT_EQ(Bytes(buf, buf + len), from_hex("53"));
  len = sframe_header_encode(0x01012005, 300, buf);
  // In 0xb9 the high nibble 1011 says that the KID follows in 3 + 1 bytes, and the low nibble 1001
  // that the counter follows in 1 + 1 bytes. 300 is 0x012c.
  EXPECT_EQ(Bytes(buf, buf + len), from_hex("b9 01 01 20 05 01 2c"));
}

TEST(SframeHeaderTest, RejectsMalformed) {
  // Each number has one accepted encoding. 88 05 spends an extra byte on KID 5, which fits in the
  // header byte, and a leading zero means that a shorter length would have done. Both are refused
  // although their values could be read.
  const struct { const char* name; const char* hex; std::string_view want; } kCases[] = {
      {"empty", "", "sframe empty"},
      {"kid bytes missing", "90", "sframe header short"},
      {"kid cut short", "a0 01 00", "sframe header short"},
      {"kid below 8 extended", "88 05", "sframe header not minimal"},
      {"kid with leading zero", "a0 00 01 00 00", "sframe header not minimal"},
      {"ctr bytes missing", "09 01", "sframe header short"},
      {"ctr below 8 extended", "08 07", "sframe header not minimal"},
      {"ctr with leading zero", "09 00 ff", "sframe header not minimal"},
      {"kid ok, ctr short", "98 10 01", "sframe header short"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = sframe_parse_header(from_hex(c.hex));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), malformed(c.want));
  }
  SframeReceiver rx;
  Bytes plain;
  // A valid KID needs its class bits, so the shortest frame to reach the length
  // check has a four-byte KID; 15 bytes after the header are one short of a tag.
  EXPECT_EQ(sframe_open(rx, from_hex("b0 01 01 20 05" + std::string(30, '0')), {}, plain).error(),
            malformed("sframe short"));
}

TEST(SframeTest, PublishedEncryptionVector) {
  const auto v = load_vectors();
  int checked = 0;
  for (const auto& c : v["sframe"]) {
    // Only suite 4 uses the 16-byte AES-GCM key and 16-byte tag tested here. The count after the
    // loop makes the test fail if no entry was selected.
    if (c["cipher_suite"] != 4) continue;
    const Bytes base_key = from_hex(c["base_key"].get<std::string>());
    Secret16 key;
    Secret<12> salt;
    // The vector's base key goes in where a slot secret normally would, so this checks the last
    // derivation step without the class, sender and slot steps before it.
    sframe_key_salt(c["kid"].get<uint32_t>(), base_key, key, salt);
    EXPECT_EQ(hex_encode(key.span()), c["sframe_key"].get<std::string>());
    EXPECT_EQ(hex_encode(salt.span()), c["sframe_salt"].get<std::string>());
    EXPECT_EQ(hex_encode(sframe_nonce(salt, c["ctr"])), c["nonce"].get<std::string>());

    auto aead = AesGcmKey::create(key.span());
    ASSERT_TRUE(aead);
    const Bytes meta = from_hex(c["metadata"].get<std::string>());
    const Bytes pt = from_hex(c["pt"].get<std::string>());
    const Bytes ct = from_hex(c["ct"].get<std::string>());
    Bytes out;
    // The key-level calls take the KID and counter directly and keep no stream state, so neither a
    // replay window nor an epoch is needed.
    ASSERT_TRUE(sframe_seal_with_key(*aead, salt, c["kid"], c["ctr"], meta, pt, out));
    EXPECT_EQ(out, ct);
    Bytes plain;
    auto h = sframe_open_with_key(*aead, salt, ct, meta, plain);
    ASSERT_TRUE(h);
    EXPECT_EQ(plain, pt);
    Bytes bad = ct;
    bad.back() ^= 1;
    EXPECT_EQ(sframe_open_with_key(*aead, salt, bad, meta, plain).error(), auth_failed("sframe tag"));
    ++checked;
  }
  EXPECT_EQ(checked, 1);
}

TEST(SframeTest, SealOpenRoundTripAndDigest) {
  Fixture f;
  const SframeKid kid = make_kid(1, 3, 2, 1);
  SframeSender s = f.sender(kid);
  const Bytes aad = from_hex("01 02 03"), msg = from_hex("de ad be ef");
  for (ByteSpan plain : {ByteSpan(msg), ByteSpan()}) {
    Bytes out = {0xee};  // sealing appends
    auto sealed = sframe_seal(s, aad, plain, out);
    ASSERT_TRUE(sealed);
    // Skips the 0xee byte that was in the buffer before sealing, leaving just the frame.
    const ByteSpan frame = ByteSpan(out).subspan(1);
    // The two counters are 0 and 1, which fit in the header byte, so the frames are 25 and 21
    // bytes long. A counter of 8 or more would add bytes to the header.
    EXPECT_EQ(frame.size(), 5 + plain.size() + 16);  // header byte and 4 KID bytes

    Bytes opened;
    auto r = sframe_open(f.rx, frame, aad, opened);
    ASSERT_TRUE(r);
    EXPECT_EQ(opened, Bytes(plain.begin(), plain.end()));
    EXPECT_EQ(r->digest, sealed->digest);
    // The digest is taken over the ciphertext and tag behind the five header bytes, with the KID
    // and counter passed as numbers.
    EXPECT_EQ(r->digest, sframe_frame_digest(kid, r->counter, frame.subspan(5)));
    EXPECT_EQ(r->counter, sealed->counter);
    EXPECT_EQ(r->epoch, 1u);
    EXPECT_EQ(r->kid, kid);
  }
  EXPECT_EQ(s.counter, 2u);
}

TEST(SframeTest, TamperedFramesAreRefusedWithoutMovingTheWindow) {
  Fixture f;
  SframeSender s = f.sender(make_kid(1, 3, 2, 1));
  const Bytes aad = from_hex("aa bb"), msg(40, 0x5a);
  const Bytes good = seal_at(s, 9, msg, aad);
  Bytes plain;
  // Index 4 is the last KID byte, where the flip turns stream 1 into stream 0, and index 5 is the
  // counter, where 9 becomes 8. The rest are ciphertext and tag. All of these must fail at the tag
  // and leave no plaintext behind.
  for (size_t i = 4; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    EXPECT_EQ(sframe_open(f.rx, bad, aad, plain).error(), auth_failed("sframe tag")) << i;
    EXPECT_TRUE(plain.empty());
  }
  EXPECT_EQ(sframe_open(f.rx, good, from_hex("aa bc"), plain).error(), auth_failed("sframe tag"));
  // Most of the refused frames carried this same KID and counter 9. Had a failed tag marked the
  // counter as seen, this frame would now be taken for a replay.
  EXPECT_TRUE(sframe_open(f.rx, good, aad, plain));
}

TEST(SframeTest, CounterExhaustion) {
  Fixture f;
  SframeSender s = f.sender(make_kid(1, 3, 2, 1));
  // This is the last counter that can be used. The next seal must fail instead of wrapping to 0,
  // because a repeated counter under the same key would repeat an AES-GCM nonce.
  s.counter = 0xFFFFFFFF;
  Bytes out;
  ASSERT_TRUE(sframe_seal(s, {}, {}, out));
  const size_t len = out.size();
  EXPECT_EQ(sframe_seal(s, {}, {}, out).error(), rules("ctr exhausted"));
  // A refused seal leaves the output as it was, so the buffer still holds exactly one frame, which
  // is opened below.
  EXPECT_EQ(out.size(), len);
  Bytes plain;
  EXPECT_TRUE(sframe_open(f.rx, out, {}, plain));
}

TEST(SframeTest, ReplayWindow) {
  Fixture f;
  SframeSender s = f.sender(make_kid(1, 3, 2, 1));
  Bytes plain;
  auto open_at = [&](uint64_t c) { return sframe_open(f.rx, seal_at(s, c), {}, plain); };
  ASSERT_TRUE(open_at(200));
  ASSERT_TRUE(open_at(100));
  EXPECT_EQ(open_at(100).error(), kReplayError);
  EXPECT_EQ(open_at(200).error(), kReplayError);
  // The window covers the highest counter opened and the 127 below it. With 200 on top, 73 is the
  // oldest that can still be accepted.
  EXPECT_TRUE(open_at(73));   // distance 127
  EXPECT_EQ(open_at(72).error(), kReplayError);  // distance 128
  EXPECT_TRUE(open_at(511));  // slot 0 and slot 1 in either order
  EXPECT_TRUE(open_at(512));
  // 400 is 112 below the newest counter and belongs to slot 0, while the newest frame is in slot
  // 1. The receiver must still be able to use the earlier slot's key.
  EXPECT_TRUE(open_at(400));
  EXPECT_TRUE(open_at(712));  // a gap of 200 frames empties the window
  EXPECT_TRUE(open_at(600));
  EXPECT_EQ(open_at(584).error(), kReplayError);  // distance 128 after the gap

  // Class 8 accepts no reordering: 150 was not seen before and is only 50 behind, yet it is
  // refused, and just a higher counter such as 201 gets through.
  SframeSender ordered = f.sender(make_kid(1, 3, 8, 1));
  auto open8 = [&](uint64_t c) { return sframe_open(f.rx, seal_at(ordered, c), {}, plain); };
  ASSERT_TRUE(open8(200));
  EXPECT_EQ(open8(150).error(), kReplayError);
  EXPECT_TRUE(open8(201));
}

TEST(SframeTest, SetWindow) {
  Fixture f;
  const SframeKid kid = make_kid(1, 3, 2, 1);
  SframeSender s = f.sender(kid);
  Bytes plain;
  // All three are sealed before the window is touched, so the same bytes can be offered again
  // after each change.
  const Bytes f10 = seal_at(s, 10), f40 = seal_at(s, 40), f41 = seal_at(s, 41);
  ASSERT_TRUE(sframe_open(f.rx, f10, {}, plain));
  // The given counter is treated as already received, so 40 is refused and 41 is the next to open.
  sframe_receiver_set_window(f.rx, kid, 40);
  EXPECT_EQ(sframe_open(f.rx, f40, {}, plain).error(), kReplayError);
  EXPECT_TRUE(sframe_open(f.rx, f41, {}, plain));
  // Passing nullopt forgets what was received, and so frame 10 opens a second time.
  sframe_receiver_set_window(f.rx, kid, std::nullopt);
  EXPECT_TRUE(sframe_open(f.rx, f10, {}, plain));
  sframe_receiver_set_window(f.rx, make_kid(1, 4, 2, 1), 5);  // unknown: left alone
  EXPECT_EQ(f.rx.streams.size(), 1u);
}

TEST(SframeTest, EpochsRetireAndPrune) {
  Fixture f(1);
  SframeSender s1 = f.sender(make_kid(1, 3, 2, 1));
  Bytes plain;
  ASSERT_TRUE(sframe_open(f.rx, seal_at(s1, 0), {}, plain));
  const Secret32 b2 = secret_of(2), b3 = secret_of(3);
  sframe_receiver_add_epoch(f.rx, b2, 2, all_leaves(), f.t0 + 1s);
  SframeSender s2 = *sframe_kid_sender(b2, make_kid(2, 3, 2, 1));
  ASSERT_TRUE(sframe_open(f.rx, seal_at(s1, 1), {}, plain));  // old epoch still held
  ASSERT_TRUE(sframe_open(f.rx, seal_at(s2, 0), {}, plain));
  // The receiver holds two epochs at most here, so adding the third pushes out epoch 1, its secret
  // and its streams, even though its holding time has not run out.
  sframe_receiver_add_epoch(f.rx, b3, 3, all_leaves(), f.t0 + 2s);
  ASSERT_EQ(f.rx.epochs.size(), 2u);
  EXPECT_EQ(f.rx.epochs[0].epoch, 2u);
  EXPECT_EQ(f.rx.epochs[1].epoch, 3u);
  EXPECT_EQ(f.rx.streams.size(), 1u);  // epoch byte 1's stream is gone
  EXPECT_EQ(sframe_open(f.rx, seal_at(s1, 2), {}, plain).error(), kNoGroupError);

  auto secrets = sframe_export_class_secrets(f.rx, 1);
  ASSERT_EQ(secrets.size(), 2u);
  // The export lists the newest epoch first, the reverse of the order in rx.epochs.
  EXPECT_EQ(secrets[0].first, 3u);
  EXPECT_EQ(secrets[0].second, sframe_class_secret(b3, 1));
  EXPECT_EQ(secrets[1].first, 2u);

  // Epoch 2 was superseded at t0 + 2s and is held for five seconds from then. It is still there
  // one millisecond before t0 + 7s and gone at that moment, together with the one remaining
  // stream. The current epoch stays.
  sframe_receiver_prune(f.rx, f.t0 + 2s + 4999ms);
  EXPECT_EQ(f.rx.epochs.size(), 2u);
  sframe_receiver_prune(f.rx, f.t0 + 7s);
  ASSERT_EQ(f.rx.epochs.size(), 1u);
  EXPECT_TRUE(f.rx.streams.empty());

  // Unlike pruning, clearing drops the current epoch as well.
  sframe_receiver_clear(f.rx);
  EXPECT_TRUE(f.rx.epochs.empty());
}

TEST(SframeTest, EpochLookupByLowByte) {
  SframeReceiver rx;
  sframe_receiver_add_epoch(rx, secret_of(6), 6, all_leaves(), Instant{});
  sframe_receiver_add_epoch(rx, secret_of(8), 8, all_leaves(), Instant{});
  SframeSender s7 = *sframe_kid_sender(secret_of(7), make_kid(7, 1, 2, 1));
  Bytes plain;
  // Epoch byte 7 lies between the held 6 and 8. The lookup must match exactly and not fall back on
  // a neighbour.
  EXPECT_EQ(sframe_open(rx, seal_at(s7, 0), {}, plain).error(), kNoGroupError);
}

TEST(SframeTest, ReplacedEpochDropsItsStreams) {
  Fixture f(4);
  SframeSender old_sender = f.sender(make_kid(4, 3, 2, 1));
  Bytes plain;
  ASSERT_TRUE(sframe_open(f.rx, seal_at(old_sender, 0), {}, plain));
  const Secret32 fresh = secret_of(9);
  // The epoch number is the same but the secret is new. Stream keys cached from the old secret
  // must go, or the new sender's frame would fail its tag check.
  sframe_receiver_add_epoch(f.rx, fresh, 4, all_leaves(), f.t0);
  SframeSender new_sender = *sframe_kid_sender(fresh, make_kid(4, 3, 2, 1));
  EXPECT_TRUE(sframe_open(f.rx, seal_at(new_sender, 1), {}, plain));
}

TEST(SframeTest, RefusesSendersTheEpochDoesNotList) {
  SframeReceiver rx;
  const Secret32 base = secret_of(1);
  sframe_receiver_add_epoch(rx, base, 1, LeafSet().set(2).set(5), Instant{});
  SframeSender known = *sframe_kid_sender(base, make_kid(1, 5, 2, 1));
  // The stranger's keys come from the right epoch secret, so its frame is properly sealed. Only
  // the missing leaf 9 in the epoch's set makes the receiver refuse it.
  SframeSender stranger = *sframe_kid_sender(base, make_kid(1, 9, 2, 1));
  Bytes plain;
  EXPECT_TRUE(sframe_open(rx, seal_at(known, 0), {}, plain));
  EXPECT_EQ(sframe_open(rx, seal_at(stranger, 0), {}, plain).error(), rules("unknown sender"));
  // A refused sender gets no stream entry, so it takes up no room under the stream cap.
  EXPECT_EQ(rx.streams.size(), 1u);
}

TEST(SframeTest, StreamCap) {
  Fixture f;
  Bytes plain, frame;
  for (uint32_t i = 0; i < kMaxReceivedStreams; ++i) {
    // The low 12 bits of i become the stream index and the bits above it the leaf, so each i names
    // a new stream: 4095 is leaf 0, index 4095, and 4096 is leaf 1, index 0.
    SframeSender s = f.sender(make_kid(1, uint8_t(i >> 12), 2, uint16_t(i & 0xFFF)));
    frame = seal_at(s, 0);
    ASSERT_TRUE(sframe_open(f.rx, frame, {}, plain)) << i;
  }
  // Leaf 9 must not have been reached by the loop, which holds for a cap of up to 36864 streams,
  // that is nine leaves of 4096.
  SframeSender extra = f.sender(make_kid(1, 9, 2, 1));
  EXPECT_EQ(sframe_open(f.rx, seal_at(extra, 0), {}, plain).error(), rules("too many streams"));
  // This stream was opened in the loop with counter 0. A full table refuses new streams but keeps
  // serving those it has.
  SframeSender known = f.sender(make_kid(1, 0, 2, 7));
  EXPECT_TRUE(sframe_open(f.rx, seal_at(known, 1), {}, plain));
}

TEST(SframeTest, InvalidClassSender) {
  EXPECT_EQ(sframe_kid_sender(secret_of(1), make_kid(1, 1, 6, 0)).error(), malformed("kid class"));
}

}  // namespace
}  // namespace hv::e2e
