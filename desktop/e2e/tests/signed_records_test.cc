// Service-signed records: the envelope and its strict signature check,
// tickets, statements, key-log entries and the rule that voids a ticket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/e2e_labels.h"
#include "base/encoding.h"
#include "desktop/e2e/statement.h"
#include "desktop/e2e/ticket.h"
#include "testing/e2e/test_signer.h"

namespace hv::e2e {
namespace {

using testing::StatementFields;
using testing::TestSigner;
using testing::TicketFields;

constexpr std::string_view kLabel = e2e_labels::kTicketSigningLabel;

// Parses the JSON, applies one change and writes it back. The ordered type keeps the keys in their
// original order, so the result differs from the input only by the change.
std::string edit(const std::string& json, const std::function<void(nlohmann::ordered_json&)>& change) {
  auto j = nlohmann::ordered_json::parse(json);
  change(j);
  return j.dump();
}

TEST(SignedObjectTest, RejectsEnvelope) {
  const TestSigner signer;
  const std::string good = signer.sign(kLabel, R"({"a":1})");
  // A signed record is the body and the signature, each in base64url, joined by one full stop.
  // Splitting it here lets the cases below damage either half alone.
  const std::string body = good.substr(0, good.find('.'));
  const std::string sig = good.substr(good.find('.') + 1);
  const std::string sig63 = base64url_encode(Bytes(63, 1));
  const std::string sig65 = base64url_encode(Bytes(65, 1));
  std::string flipped = good;
  // Swapping e and f keeps the text valid base64url, so the record decodes and it is the signature
  // check that must catch the changed body.
  flipped[0] = flipped[0] == 'e' ? 'f' : 'e';
  // The cases fail at successive stages. 2049 characters are refused for length alone, while 2048
  // get as far as the search for a full stop. A second full stop becomes part of the signature
  // text and is no base64url character. The last case has the right key and body but was signed
  // under another label, so a signature made for one kind of record can't be used for another.
  const struct { const char* name; std::string text; E2eError want; } kCases[] = {
      {"2049 characters", std::string(2049, 'A'), malformed("signed object too long")},
      {"2048 characters go on", std::string(2048, 'A'), malformed("signed object")},
      {"no full stop", body + sig, malformed("signed object")},
      {"two full stops", body + "." + sig + ".", malformed("base64")},
      {"padded signature", body + "." + sig + "==", malformed("base64")},
      {"signature of 90 characters", body + "." + std::string(90, 'A'), malformed("base64 too long")},
      {"63-byte signature", body + "." + sig63, malformed("base64 length")},
      {"65-byte signature", body + "." + sig65, malformed("base64 too long")},
      {"body changed", flipped, auth_failed("site signature")},
      {"other label", signer.sign(e2e_labels::kStatementSigningLabel, R"({"a":1})"),
       auth_failed("site signature")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = signed_object_verify(signer.site_keys(), kLabel, c.text, kTicketMaxBody);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // 64 bytes are 512 bits, which take 86 base64url characters without padding. This confirms that
  // the split above gave a whole signature.
  EXPECT_EQ(sig.size(), 86u);
  auto ok = signed_object_verify(signer.site_keys(), kLabel, good, kTicketMaxBody);
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_chars(*ok), R"({"a":1})");
}

TEST(SignedObjectTest, TriesEveryKeyInOrder) {
  const TestSigner first(1), second(2);
  // Signed with the second key, so verification has to carry on after the first key fails.
  const std::string text = second.sign(kLabel, "{}");
  const SiteKeys both = {first.public_key(), second.public_key()};
  EXPECT_TRUE(signed_object_verify(both, kLabel, text, kTicketMaxBody));
  // With no keys nothing can verify, and the caller sees the same error as for a wrong signature.
  EXPECT_EQ(signed_object_verify({}, kLabel, text, kTicketMaxBody).error(), auth_failed("site signature"));
}

TEST(SignedObjectTest, BodyLimits) {
  EXPECT_EQ(signed_body_decode(std::string(1370, 'A'), kTicketMaxBody).error(), malformed("base64 too long"));
  // 1368 characters decode to 1026 bytes: over the limit once decoded.
  EXPECT_EQ(signed_body_decode(std::string(1368, 'A'), kTicketMaxBody).error(), malformed("base64 too long"));
  // One character carries only six bits, less than a byte, so no unpadded text can have this
  // length.
  EXPECT_EQ(signed_body_decode("A", kTicketMaxBody).error(), malformed("base64"));
  // Empty text is a valid body of no bytes; rejecting an empty record is left to the JSON parsing.
  EXPECT_TRUE(signed_body_decode("", kTicketMaxBody)->empty());
}

TEST(SignedObjectTest, FixedLengthDecoders) {
  // The decoders take exactly 16 or 32 bytes. Too few bytes are a length error and too many are
  // reported as too long, so the two cases can be told apart.
  EXPECT_TRUE(base64url_decode_16(base64url_encode(Bytes(16, 7))));
  EXPECT_EQ(base64url_decode_16(base64url_encode(Bytes(15, 7))).error(), malformed("base64 length"));
  EXPECT_EQ(base64url_decode_16(base64url_encode(Bytes(17, 7))).error(), malformed("base64 too long"));
  EXPECT_EQ(base64url_decode_16(std::string(26, 'A')).error(), malformed("base64 too long"));
  EXPECT_EQ(base64url_decode_32(base64url_encode(Bytes(31, 7))).error(), malformed("base64 length"));
  EXPECT_EQ(base64url_decode_32(std::string(47, 'A')).error(), malformed("base64 too long"));
  // 32 bytes take 43 characters, and the padding sign makes 44. That is still not too long, so the
  // error names the padding character as bad base64.
  EXPECT_EQ(base64url_decode_32(base64url_encode(Bytes(32, 7)) + "=").error(), malformed("base64"));
}

TEST(SignedObjectTest, SiteKeysSkipKeysThatAreNoPoints) {
  const TestSigner signer;
  Ed25519PublicKey not_a_point{};
  // Read in little-endian order, these bytes are 2^255 - 19, the field prime itself. A proper y is
  // smaller than the prime, so the key must be left out and not reduced to y = 0.
  not_a_point.fill(0xFF);
  not_a_point[0] = 0xED;
  not_a_point[31] = 0x7F;  // y = p
  const std::vector<Ed25519PublicKey> raw = {not_a_point, signer.public_key()};
  EXPECT_EQ(site_keys(raw), SiteKeys{signer.public_key()});
  const std::string hex = hex_encode(signer.public_key());
  // The first entry is not hex and the last is only one byte. Bad entries are dropped one by one,
  // and the good key between them is kept.
  EXPECT_EQ(site_keys_from_hex("zz," + hex + ",00"), SiteKeys{signer.public_key()});
  EXPECT_TRUE(site_keys_from_hex("").empty());
}

TEST(SignedObjectTest, StrictVerifyRefusesSmallOrderKeyAndR) {
  // The neutral point as key and R with S = 0 satisfies the verification
  // equation for every message.
  Ed25519PublicKey identity{};
  identity[0] = 1;
  Bytes sig(64, 0);
  // The first 32 bytes of a signature are R and the last 32 are S. A leading 1 followed by zeros
  // encodes y = 1, the neutral point, and S stays zero.
  sig[0] = 1;
  EXPECT_FALSE(ed25519_verify(identity, as_bytes("label"), as_bytes("any message"), sig));
  // A real key with a small-order R.
  const TestSigner signer;
  Bytes forged(64, 0);
  forged[0] = 1;
  EXPECT_FALSE(ed25519_verify(signer.public_key(), {}, {}, forged));
}

// Holds a signer, a device and a valid ticket's JSON for the tests to alter. json_ is built from
// device_, so it must stay declared after it: members are initialised in the order of declaration.
class TicketTest : public ::testing::Test {
 protected:
  TestSigner signer_;
  testing::TestDevice device_ = testing::test_device(42, 3);
  std::string json_ = TestSigner::ticket_json(device_, {});
  // Signs the JSON after it was altered, so the signature holds and any refusal comes from the
  // parser's own rules.
  std::string signed_json(const std::string& json) const {
    return signer_.sign(e2e_labels::kTicketSigningLabel, json);
  }
};

TEST_F(TicketTest, ParsesAndMatchesDevice) {
  // Four locks are the most a ticket may carry; five are refused in the field rules below.
  auto t = e2e_ticket_parse(signer_.site_keys(), signer_.ticket(device_, {.lock = {"a", "b", "c", "d"}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->uid, 42u);
  EXPECT_EQ(t->sid, "S1");
  EXPECT_EQ(t->lock.size(), 4u);
  EXPECT_TRUE(ticket_matches_device_key(*t, device_.key.public_key()));
  // The same uid with another key must not match: the comparison is on the device key that the
  // ticket's dev field encodes.
  EXPECT_FALSE(ticket_matches_device_key(*t, testing::test_device(42, 4).key.public_key()));
  EXPECT_EQ(ticket_device_id(*t), device_.did);
  // A Ticket can also be filled in without the parser, so dev may hold text that doesn't decode.
  // That counts as no match.
  Ticket bad = *t;
  bad.dev = "!";
  EXPECT_FALSE(ticket_matches_device_key(bad, device_.key.public_key()));
  // The assignment inside the call replaces the whole ticket. Its did is a single character, which
  // can't be decoded, so no device id comes back.
  EXPECT_FALSE(ticket_device_id(bad = Ticket{.did = "x"}));
}

TEST_F(TicketTest, FieldRules) {
  using J = nlohmann::ordered_json;
  // Each case makes one change to a valid ticket, and nullopt means that it must still parse.
  // Unknown keys are ignored and lock may be left out. A wrong type or an absent required key is a
  // JSON error, while a readable value outside the rules is a field, role or base64 error. The
  // lifetime must be from 1 to 3600 seconds, so exp equal to iat and exp = iat + 3601 both fail.
  const struct { const char* name; std::function<void(J&)> change; std::optional<E2eError> want; } kCases[] = {
      {"extra key", [](J& j) { j["new"] = {1, 2}; }, std::nullopt},
      {"no lock", [](J& j) { j.erase("lock"); }, std::nullopt},
      {"exp = iat + 3600", [](J& j) { j["exp"] = j["iat"].get<uint64_t>() + 3600; }, std::nullopt},
      {"no door", [](J& j) { j.erase("door"); }, malformed("ticket json")},
      {"uid as text", [](J& j) { j["uid"] = "42"; }, malformed("ticket json")},
      {"negative iat", [](J& j) { j["iat"] = -1; }, malformed("ticket json")},
      {"v 1", [](J& j) { j["v"] = 1; }, malformed("ticket fields")},
      {"v 3", [](J& j) { j["v"] = 3; }, malformed("ticket fields")},
      {"sid of 33", [](J& j) { j["sid"] = std::string(33, 'a'); }, malformed("ticket fields")},
      {"sid with a dot", [](J& j) { j["sid"] = "a.b"; }, malformed("ticket fields")},
      {"empty sid", [](J& j) { j["sid"] = ""; }, malformed("ticket fields")},
      {"e2e Required", [](J& j) { j["e2e"] = "Required"; }, malformed("ticket fields")},
      {"iat = exp", [](J& j) { j["exp"] = j["iat"]; }, malformed("ticket fields")},
      {"exp = iat + 3601", [](J& j) { j["exp"] = j["iat"].get<uint64_t>() + 3601; }, malformed("ticket fields")},
      {"role Owner", [](J& j) { j["role"] = "Owner"; }, malformed("ticket role")},
      {"five locks", [](J& j) { j["lock"] = {"a", "b", "c", "d", "e"}; }, malformed("ticket role")},
      {"dev of 31 bytes", [](J& j) { j["dev"] = base64url_encode(Bytes(31, 1)); }, malformed("base64 length")},
      {"dev of 47 characters", [](J& j) { j["dev"] = std::string(47, 'A'); }, malformed("base64 too long")},
      {"did of 15 bytes", [](J& j) { j["did"] = base64url_encode(Bytes(15, 1)); }, malformed("base64 length")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = e2e_ticket_parse(signer_.site_keys(), signed_json(edit(json_, c.change)));
    if (!c.want) {
      EXPECT_TRUE(t);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), *c.want);
    }
  }
  // A key given twice (nlohmann can't write one).
  std::string twice = json_;
  // Inserts a second sid just behind the opening brace. Both hold the same value, yet the ticket
  // is refused: a repeated key could otherwise be read differently by two parsers.
  twice.insert(1, R"("sid":"S1",)");
  EXPECT_EQ(e2e_ticket_parse(signer_.site_keys(), signed_json(twice)).error(), malformed("ticket json"));
  // A second JSON value behind the ticket is refused, but trailing white space, as in the next
  // check, is allowed.
  EXPECT_EQ(e2e_ticket_parse(signer_.site_keys(), signed_json(json_ + " {}")).error(), malformed("ticket json"));
  EXPECT_TRUE(e2e_ticket_parse(signer_.site_keys(), signed_json(json_ + " \n")));
}

TEST(StatementTest, FieldRules) {
  using J = nlohmann::ordered_json;
  const TestSigner signer;
  const std::string json = TestSigner::statement_json({.members = {1, 2}});
  std::vector<uint64_t> members65(65, 7);
  // removed and revoked may be left out but may not be null, whereas broadcast may be null, and if
  // it is an object it needs its bid. The lists are capped at 64 entries. The accepted list of 64
  // members repeats uid 7, which shows that the count decides and duplicates are not refused.
  const struct { const char* name; std::function<void(J&)> change; std::optional<E2eError> want; } kCases[] = {
      {"plain", [](J&) {}, std::nullopt},
      {"no removed or revoked", [](J& j) { j.erase("removed"); j.erase("revoked"); }, std::nullopt},
      {"broadcast null", [](J& j) { j["broadcast"] = nullptr; }, std::nullopt},
      {"64 members", [](J& j) { j["members"] = std::vector<uint64_t>(64, 7); }, std::nullopt},
      {"removed entries",
       [](J& j) { j["removed"] = J::array({{{"uid", 1}, {"ts", 2}}}); }, std::nullopt},
      {"removed null", [](J& j) { j["removed"] = nullptr; }, malformed("statement json")},
      {"revoked null", [](J& j) { j["revoked"] = nullptr; }, malformed("statement json")},
      {"no ended", [](J& j) { j.erase("ended"); }, malformed("statement json")},
      {"broadcast without bid", [](J& j) { j["broadcast"] = {{"owner_uid", 1}, {"started_at", 2}}; },
       malformed("statement json")},
      {"v 2", [](J& j) { j["v"] = 2; }, malformed("statement fields")},
      {"65 members", [&](J& j) { j["members"] = members65; }, malformed("statement fields")},
      {"65 revoked", [](J& j) { j["revoked"] = std::vector<std::string>(65, "x"); }, malformed("statement fields")},
      {"e2e off", [](J& j) { j["e2e"] = "off"; }, malformed("statement fields")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The altered JSON is signed again under the statement label, so the signature check passes
    // and the field rules are reached.
    auto s = e2e_statement_parse(signer.site_keys(),
                                 signer.sign(e2e_labels::kStatementSigningLabel, edit(json, c.change)));
    if (!c.want) {
      EXPECT_TRUE(s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), *c.want);
    }
  }
  auto broadcast = e2e_statement_parse(
      signer.site_keys(), signer.sign(e2e_labels::kStatementSigningLabel,
                                      edit(json, [](J& j) {
                                        j["broadcast"] = {{"bid", "b"}, {"owner_uid", 1}, {"started_at", 2}};
                                      })));
  ASSERT_TRUE(broadcast);
  // Compares bid, owner_uid and started_at in that order, which shows that the optional object is
  // read into the statement and not just tolerated.
  EXPECT_EQ(broadcast->broadcast, (Broadcast{"b", 1, 2}));
  // A ticket-form record signed with the ticket label is no statement.
  const auto device = testing::test_device(1, 1);
  EXPECT_EQ(e2e_statement_parse(signer.site_keys(), signer.ticket(device)).error(), auth_failed("site signature"));
}

TEST(StatementTest, KeyLogRules) {
  using J = nlohmann::ordered_json;
  const TestSigner signer;
  const std::string text = signer.keylog(5, "dev5");
  auto r = e2e_keylog_parse(signer.site_keys(), text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uid, 5u);
  EXPECT_EQ(r->dev, "dev5");
  // Takes the signed JSON back out of the record so that it can be edited and signed anew. The
  // decoding checks no signature; the parse above has done that. The string must copy the
  // characters in this statement, because the decoded bytes are gone at its end.
  const std::string json(as_chars(*signed_body_decode(text.substr(0, text.find('.')), kKeyLogMaxBody)));
  const struct { const char* name; std::function<void(J&)> change; E2eError want; } kCases[] = {
      {"type Revoke", [](J& j) { j["type"] = "Revoke"; }, malformed("keylog fields")},
      {"v 2", [](J& j) { j["v"] = 2; }, malformed("keylog fields")},
      {"no seq", [](J& j) { j.erase("seq"); }, malformed("keylog json")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bad = e2e_keylog_parse(signer.site_keys(), signer.sign(e2e_labels::kKeyLogSigningLabel, edit(json, c.change)));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), c.want);
  }
}

TEST(StatementTest, VoidsTicket) {
  Ticket t{.sid = "S1", .uid = 9, .dev = "dev9", .iat = 1000};
  // A statement voids a ticket only if it is for the same session and its ts is later than the
  // ticket's iat, here 1000. Then one reason is enough: the session ended, the uid is no longer a
  // member, or the dev is revoked. At ts 1000 even an ended session voids nothing, so a ticket
  // issued in the same second survives. In the last case both the end and the empty member list
  // would count, but the session differs.
  const struct { const char* name; Statement s; bool voids; } kCases[] = {
      {"member, not revoked", {.sid = "S1", .ts = 1001, .members = {9}}, false},
      {"same ts, ended", {.sid = "S1", .ts = 1000, .members = {9}, .ended = true}, false},
      {"one second later, ended", {.sid = "S1", .ts = 1001, .members = {9}, .ended = true}, true},
      {"uid dropped", {.sid = "S1", .ts = 1001, .members = {8}}, true},
      {"dev revoked", {.sid = "S1", .ts = 1001, .members = {9}, .revoked = {"x", "dev9"}}, true},
      {"other session", {.sid = "S2", .ts = 1001, .members = {}, .ended = true}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statement_voids_ticket(c.s, t), c.voids);
  }
  // A revocation must name both the uid and the dev. The two checks below change one of them each,
  // and neither half is enough alone.
  EXPECT_TRUE(revoke_names_ticket(Revoke{.uid = 9, .dev = "dev9"}, t));
  EXPECT_FALSE(revoke_names_ticket(Revoke{.uid = 9, .dev = "dev8"}, t));
  EXPECT_FALSE(revoke_names_ticket(Revoke{.uid = 8, .dev = "dev9"}, t));
}

}  // namespace
}  // namespace hv::e2e
