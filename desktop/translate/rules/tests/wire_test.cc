/*
 * Checks the signed envelopes and the announcements from both ends. Envelopes come either from
 * msg_sign_encode or from envelope_by_hand, which repeats the layout independently and can also
 * sign bodies that the encoder would not produce. Bob opens them with one PeerKeyStore per test,
 * so the order of calls matters: a hello has to be opened before other messages of that member are
 * accepted. The refusal tests compare the exact error word, which shows the check that stopped the
 * envelope.
 */
#include "desktop/translate/rules/wire.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testing/fake_clock.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;

// Fills with a counter so that each identity of a test gets its own key.
class CountingRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override {
    for (uint8_t& b : out) b = static_cast<uint8_t>(next_++);
  }

 private:
  // Runs on between calls: with 32-byte seeds the first identity gets 1 to 32 and the second 33 to
  // 64. It wraps after 256 bytes, so seeds would repeat after eight identities.
  uint8_t next_ = 1;
};

// An envelope built by hand from the documented layout: recipient, "HT", 1, 0,
// the signature over label || recipient || sender || body, the body.
Bytes envelope_by_hand(const TranslatorIdentity& id, uint32_t recipient, std::string_view body,
                       uint32_t signer_member_id) {
  Bytes signed_part(kAppDataLabel.begin(), kAppDataLabel.end());
  // Low byte first, so 9 becomes 09 00 00 00. The signer's id goes into the signed bytes only and
  // is not written to the envelope, because the receiver takes it from the session.
  for (uint32_t v : {recipient, signer_member_id})
    for (int i = 0; i < 4; ++i) signed_part.push_back(static_cast<uint8_t>(v >> (8 * i)));
  signed_part.insert(signed_part.end(), body.begin(), body.end());
  uint8_t sig[64];
  crypto_sign_detached(sig, nullptr, signed_part.data(), signed_part.size(), id.secret_key().data());
  Bytes out;
  out.reserve(8 + sizeof sig + body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(recipient >> (8 * i)));
  // These four bytes fill offsets 4 to 7, which puts the signature at 8 to 71 and the body at 72.
  out.insert(out.end(), {0x48, 0x54, 0x01, 0x00});
  out.insert(out.end(), sig, sig + 64);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string hello_body(const TranslatorIdentity& id, uint32_t conn) {
  return records::msg_serialize(Hello{hex_encode(id.public_key()), conn, "0.4.12", 1});
}

class WireTest : public ::testing::Test {
 protected:
  // Must be declared before the identities: members are initialised in declaration order, and both
  // draw their seeds from it.
  CountingRandom random_;
  TranslatorIdentity alice_ = translator_identity_new(7, 1, random_);
  TranslatorIdentity bob_ = translator_identity_new(9, 1, random_);
  PeerKeyStore bob_store_;

  // Bob opens what Alice sent, as the session reports it.
  Result<OpenedEnvelope, std::string_view> bob_opens(const Bytes& envelope, uint32_t sender = 7) {
    // Bob's own id is 9, so envelopes for 0 or 9 pass the recipient check. Opening a hello may
    // change bob_store_, which later calls in the same test then see.
    return appdata_envelope_open(bob_store_, sender, bob_.member_id(), envelope);
  }
  // Dereferences the result unchecked, so it may be used only for messages whose body fits in 3072
  // bytes.
  Bytes alice_sends(const Msg& msg, uint32_t recipient = 0) { return *msg_sign_encode(alice_, recipient, msg); }
};

TEST_F(WireTest, WritesTheDocumentedLayout) {
  const Bytes e = alice_sends(TrServer{true}, 9);
  const std::string body = R"({"t":"tr_srv","on":true})";
  EXPECT_EQ(e, envelope_by_hand(alice_, 9, body, 7));  // Ed25519 signatures are deterministic
  EXPECT_EQ(std::string(e.begin() + 72, e.end()), body);
  EXPECT_EQ(records::msg_serialize(hello_build(alice_, "0.4.12")), hello_body(alice_, 1));
  EXPECT_EQ(hello_build(alice_, "v").pk.size(), 64u);
}

TEST_F(WireTest, LearnsKeysFromHellosThenOpensMessages) {
  const Caption caption{3, "en", "hello", true, 42};
  // The envelope is valid in itself; it is refused because no hello has yet brought a key for
  // member 7.
  EXPECT_EQ(bob_opens(alice_sends(caption)).error(), "unknown sender");

  auto hello = bob_opens(alice_sends(hello_build(alice_, "0.4.12")));
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_TRUE(hello->new_key);
  EXPECT_EQ(bob_store_.at(7).public_key, alice_.public_key());

  auto opened = bob_opens(alice_sends(caption, 9));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(std::get<Caption>(opened->msg), caption);
  EXPECT_FALSE(opened->new_key);

  // The same hello again, and with another conn: nothing new, the first conn kept.
  Hello again = hello_build(alice_, "0.4.12");
  again.conn = 5;
  auto repeated = bob_opens(alice_sends(again));
  ASSERT_TRUE(repeated);
  EXPECT_FALSE(repeated->new_key);
  EXPECT_EQ(bob_store_.at(7).conn, 1u);
}

TEST_F(WireTest, TakesANewKeyOnlyWithANewConnection) {
  ASSERT_TRUE(bob_opens(alice_sends(hello_build(alice_, "v"))));
  // Same member id and connection number as Alice, but another key, since random_ has moved on
  // since her seed was drawn.
  TranslatorIdentity same_conn = translator_identity_new(7, 1, random_);
  // A full copy, to show that the refused hello leaves neither a new key nor a new connection
  // number behind.
  const PeerKeyStore before = bob_store_;
  EXPECT_EQ(bob_opens(*msg_sign_encode(same_conn, 0, hello_build(same_conn, "v"))).error(), "key change");
  EXPECT_EQ(bob_store_, before);

  TranslatorIdentity reconnected = translator_identity_new(7, 2, random_);
  auto r = bob_opens(*msg_sign_encode(reconnected, 0, hello_build(reconnected, "v")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->new_key);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(bob_store_.at(7), (PeerKey{reconnected.public_key(), 2}));
  EXPECT_EQ(bob_opens(alice_sends(TrServer{false})).error(), "signature");  // the old key no longer opens
}

TEST_F(WireTest, RefusesInCheckOrder) {
  // Alice's key has to be known first, or the signature cases would have no key to be checked
  // against.
  ASSERT_TRUE(bob_opens(alice_sends(hello_build(alice_, "v"))));
  const Bytes good = alice_sends(TrServer{true});
  // Changes one byte without signing again. Bytes 4 to 7 are not part of the signed text, so those
  // cases rest on the format check alone.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  auto sized = [&](size_t len) {
    // A valid Want padded with JSON white space to `len` bytes in all.
    std::string body = R"({"t":"want","langs":[]})";
    // 3145 gives a body of 3073 bytes, one over the limit, and 3144 gives exactly 3072. `len` must
    // exceed the header by at least the JSON text, or the resize would cut it.
    body.resize(len - kEnvelopeHeaderLen, ' ');
    return envelope_by_hand(alice_, 0, body, 7);
  };
  // Two faults in one envelope show which check comes first: recipient 5 is neither everyone nor
  // Bob, and the magic is broken too.
  Bytes not_for_me_and_bad_magic = with(0, 5);
  not_for_me_and_bad_magic[4] = 0;
  Bytes bad_magic_and_size = sized(3145);
  bad_magic_and_size[5] = 0;
  Bytes bad_signature = good;
  // Offset 20 lies inside the signature, so the body still parses and the signature check is
  // reached.
  bad_signature[20] ^= 1;
  Bytes other_body = good;
  other_body.back() = ' ';  // `}` replaced: the body no longer parses
  // Both tails are signed along with the body, so only the parser can tell them apart: a line end
  // is JSON white space, "x" is not.
  const std::string tail_crlf = std::string(R"({"t":"tr_srv","on":true})") + "\r\n";
  const std::string tail_x = std::string(R"({"t":"tr_srv","on":true})") + "x";

  // The shortest length is 72 + 2 = 74 bytes. At 73 the envelope is "short"; at 74 the body "{}"
  // gets past that check and fails because it names no message.
  const struct { const char* name; Bytes bytes; uint32_t sender; const char* want; } kCases[] = {
      {"73 bytes", Bytes(good.begin(), good.begin() + 73), 7, "short"},
      {"74 bytes with {}", envelope_by_hand(alice_, 0, "{}", 7), 7, "body"},
      {"recipient before magic", not_for_me_and_bad_magic, 7, "not for me"},
      {"bad magic", with(4, 0x49), 7, "format"},
      {"bad version", with(6, 2), 7, "format"},
      {"byte 7 set", with(7, 1), 7, "format"},
      {"magic before size", bad_magic_and_size, 7, "format"},
      {"3145 bytes", sized(3145), 7, "size"},
      {"body does not parse", other_body, 7, "body"},
      {"text after the body", envelope_by_hand(alice_, 0, tail_x, 7), 7, "body"},
      {"bad signature", bad_signature, 7, "signature"},
      {"another member id", good, 9, "unknown sender"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = bob_opens(c.bytes, c.sender);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(bob_opens(sized(3144)));
  EXPECT_TRUE(bob_opens(envelope_by_hand(alice_, 0, tail_crlf, 7)));

  // Carol is known too: Alice's envelope presented as Carol's fails its signature.
  TranslatorIdentity carol = translator_identity_new(11, 1, random_);
  ASSERT_TRUE(bob_opens(*msg_sign_encode(carol, 0, hello_build(carol, "v")), 11));
  EXPECT_EQ(bob_opens(good, 11).error(), "signature");
}

TEST_F(WireTest, RefusesBadHelloKeys) {
  // Alice signs each of these as member 7, so the key text is the only thing that varies.
  auto hello_with = [&](std::string pk) {
    return envelope_by_hand(alice_, 0, records::msg_serialize(Hello{std::move(pk), 1, "v", 1}), 7);
  };
  std::string upper = hex_encode(alice_.public_key());
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string good = hex_encode(alice_.public_key());
  // The non-ASCII case is 62 digits plus a two-byte character, so its byte length is the right 64
  // and its content must be refused. Bob's key is a valid one, but the hello is checked against
  // the key it carries, and Alice's signature does not match that.
  const struct { const char* name; std::string pk; const char* want; } kCases[] = {
      {"63 digits", good.substr(0, 63), "key"},
      {"62 digits", good.substr(0, 62), "key"},
      {"non-ASCII", good.substr(0, 62) + "é", "key"},
      {"not hex", std::string(64, 'g'), "key"},
      {"small-order point", "0100000000000000000000000000000000000000000000000000000000000000", "key"},
      {"another member's key", hex_encode(bob_.public_key()), "signature"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = bob_opens(hello_with(c.pk));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(bob_store_.empty());
  EXPECT_TRUE(bob_opens(hello_with(upper)));  // upper-case digits are accepted
}

TEST_F(WireTest, DropsBodiesOverTheLimit) {
  Caption big{1, "en", std::string(3072, 'a'), true, 1};
  EXPECT_EQ(msg_sign_encode(alice_, 0, big), std::nullopt);
  const std::string frame = records::msg_serialize(Caption{1, "en", "", true, 1});
  // The frame is the body's size with an empty text. Each "a" adds one byte without escaping, so
  // this fills the body to exactly 3072 bytes, and the envelope to 72 + 3072 = 3144.
  big.text.resize(3072 - frame.size());
  ASSERT_TRUE(msg_sign_encode(alice_, 0, big));
  EXPECT_EQ(msg_sign_encode(alice_, 0, big)->size(), 3144u);
}

TEST(TranslatorAnnounceTest, SendsAtMostOnceIn300Ms) {
  testing::FakeClock clock;
  std::vector<Bytes> sent;
  const AppDataSend send = [&](Bytes b) { sent.push_back(std::move(b)); };
  AnnounceState state{.version = "0.4.12"};
  translator_announce(state, clock, {"ru"}, false, send);
  EXPECT_TRUE(sent.empty());  // no identity yet

  CountingRandom random;
  state.identity = translator_identity_new(7, 1, random);
  // Goes out although the clock has not moved since the call above: a call without an identity
  // does not start the 300 ms limit.
  translator_announce(state, clock, {"ru"}, true, send);
  ASSERT_EQ(sent.size(), 3u);
  PeerKeyStore store;
  std::vector<Msg> got;
  // One store for all three, opened in sending order: the hello must come first, or the other two
  // would have no key.
  for (const Bytes& b : sent) {
    auto r = appdata_envelope_open(store, 7, 9, b);
    ASSERT_TRUE(r) << r.error();
    got.push_back(r->msg);
  }
  EXPECT_EQ(got, (std::vector<Msg>{hello_build(*state.identity, "0.4.12"), Want{{"ru"}}, TrServer{true}}));

  // A member that joins within the limit must still hear one: it is owed,
  // not dropped, and goes out once the limit allows.
  clock.advance(299ms);
  translator_announce(state, clock, {}, false, send);
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(state.owed);
  // Exactly 300 ms after the last sending is enough. The held-back call at 299 ms must not count
  // as a sending, or this one would be only 1 ms old.
  clock.advance(1ms);
  translator_announce(state, clock, {}, false, send);
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_FALSE(state.owed);
}

}  // namespace
}  // namespace hv::translate
