// The message codec: published messages decode and re-encode byte for byte,
// length prefixes follow the shortest form, and malformed bytes are refused.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/messages.h"
#include "desktop/e2e/mls/tests/vectors.h"
#include "testing/hex.h"

namespace hv::mls {
namespace {

using hv::testing::from_hex;
using testing::hex;
using testing::load_vectors;

// Checks the prefix codec both ways: the writer must choose the published header for each length,
// and the reader must turn that header back into the length.
TEST(CodecTest, VarintHeadersMatchPublishedVectors) {
  for (const auto& v : load_vectors("deserialization.json")) {
    const Bytes header = hex(v["vlbytes_header"]);
    const uint64_t len = v["length"];
    Bytes out;
    ByteWriter w(out);
    write_varint(w, len);
    EXPECT_EQ(out, header);
    ByteReader r(header);
    uint64_t got = 0;
    ASSERT_TRUE(read_varint(r, got));
    EXPECT_EQ(got, len);
    // read_varint only peeks at the first byte to pick the width, so an empty reader shows that
    // the whole prefix was then consumed.
    EXPECT_TRUE(r.empty());
  }
}

TEST(CodecTest, RefusesMalformedVarints) {
  // Each input meets a different refusal. 0x403f & 0x3fff is 63, which is below 64 and belongs in
  // one byte; 80 00 3f ff carries 16383, below the four-byte minimum of 16384. Top bits 11 select
  // no width, and 80 00 40 announces four bytes but holds three.
  const struct { const char* name; const char* hex; } kCases[] = {
      {"empty", ""},
      {"two-byte form of a small value", "40 3f"},
      {"four-byte form of a two-byte value", "80 00 3f ff"},
      {"reserved eight-byte prefix", "c0 00 00 00 00 00 00 01"},
      {"cut short", "80 00 40"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes b = from_hex(c.hex);
    ByteReader r(b);
    uint64_t v;
    EXPECT_FALSE(read_varint(r, v));
    // Wider forms are read through a copied reader, assigned back only on success, so a refused
    // prefix leaves the caller's reader in place. v is not set then and must not be read.
    EXPECT_EQ(r.position(), 0u);
  }
  Bytes out;
  ByteWriter w(out);
  // 2^30 needs 31 bits, but the widest form has 30. write_varint returns nothing, so the failure
  // shows only through ok().
  write_varint(w, kMaxVarint + 1);
  EXPECT_FALSE(w.ok());
}

// encode_to_bytes returns empty bytes on a failed write, so for non-empty input a failed encode
// counts as a mismatch too.
template <class T>
bool round_trips(const Bytes& bytes) {
  T value;
  if (!decode_exact(bytes, value)) return false;
  return encode_to_bytes(value) == bytes;
}

// The type is handed in because the body is decoded without it. decode_exact has no room for that
// argument, hence the explicit check for leftover bytes.
bool proposal_round_trips(ProposalType type, const Bytes& bytes) {
  ByteReader r(bytes);
  Proposal p;
  if (!decode_proposal_body(r, type, p) || !r.empty()) return false;
  Bytes out;
  ByteWriter w(out);
  encode_proposal_body(w, p);
  return w.ok() && out == bytes;
}

TEST(CodecTest, PublishedMessagesRoundTrip) {
  using Check = std::function<bool(const Bytes&)>;
  const std::pair<const char*, Check> kFields[] = {
      {"mls_welcome", round_trips<MlsMessage>},
      {"mls_group_info", round_trips<MlsMessage>},
      {"mls_key_package", round_trips<MlsMessage>},
      {"ratchet_tree", round_trips<RatchetTreeWire>},
      {"group_secrets", round_trips<GroupSecrets>},
      {"add_proposal", [](const Bytes& b) { return proposal_round_trips(ProposalType::kAdd, b); }},
      {"update_proposal", [](const Bytes& b) { return proposal_round_trips(ProposalType::kUpdate, b); }},
      {"remove_proposal", [](const Bytes& b) { return proposal_round_trips(ProposalType::kRemove, b); }},
      {"pre_shared_key_proposal", [](const Bytes& b) { return proposal_round_trips(ProposalType::kPsk, b); }},
      {"re_init_proposal", [](const Bytes& b) { return proposal_round_trips(ProposalType::kReInit, b); }},
      {"external_init_proposal",
       [](const Bytes& b) { return proposal_round_trips(ProposalType::kExternalInit, b); }},
      {"group_context_extensions_proposal",
       [](const Bytes& b) { return proposal_round_trips(ProposalType::kGroupContextExtensions, b); }},
      {"commit", round_trips<Commit>},
      {"public_message_application", round_trips<MlsMessage>},
      {"public_message_proposal", round_trips<MlsMessage>},
      {"public_message_commit", round_trips<MlsMessage>},
      {"private_message", round_trips<MlsMessage>},
  };
  int index = 0;
  for (const auto& v : load_vectors("messages.json")) {
    for (const auto& [field, check] : kFields) {
      SCOPED_TRACE(::testing::Message() << "entry " << index << " " << field);
      EXPECT_TRUE(check(hex(v[field])));
    }
    ++index;
  }
}

// Pins each field to a named format; a round trip alone would still pass if encoder and decoder
// shared the same wrong mapping.
TEST(CodecTest, WireFormatsAreRecognised) {
  const auto v = load_vectors("messages.json")[0];
  const std::pair<const char*, WireFormat> kCases[] = {
      {"mls_welcome", WireFormat::kWelcome},
      {"mls_group_info", WireFormat::kGroupInfo},
      {"mls_key_package", WireFormat::kKeyPackage},
      {"public_message_commit", WireFormat::kPublicMessage},
      {"private_message", WireFormat::kPrivateMessage},
  };
  for (const auto& [field, want] : kCases) {
    SCOPED_TRACE(field);
    MlsMessage m;
    ASSERT_TRUE(decode_exact(hex(v[field]), m));
    EXPECT_EQ(m.wire_format(), want);
  }
}

TEST(CodecTest, RefusesEveryTruncationAndTrailingBytes) {
  const Bytes full = hex(load_vectors("messages.json")[0]["public_message_commit"]);
  for (size_t n = 0; n < full.size(); ++n) {
    MlsMessage m;
    ASSERT_FALSE(decode_exact(ByteSpan(full.data(), n), m)) << n;
  }
  Bytes longer = full;
  // The message before the extra byte is complete, so the refusal comes from decode_exact
  // requiring an empty reader.
  longer.push_back(0);
  MlsMessage m;
  EXPECT_FALSE(decode_exact(longer, m));
}

TEST(CodecTest, RefusesUnknownValues) {
  const struct { const char* name; const char* hex; } kCases[] = {
      {"protocol version 2", "0002 0001"},
      {"wire format 6", "0001 0006"},
      {"wire format 0", "0001 0000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MlsMessage m;
    EXPECT_FALSE(decode_exact(from_hex(c.hex), m));
  }
  // Unknown proposal type, node type, sender type and optional flag.
  Proposal p;
  EXPECT_FALSE(decode_exact(from_hex("0008 00"), p));
  Node n;
  EXPECT_FALSE(decode_exact(from_hex("03"), n));
  Sender s;
  EXPECT_FALSE(decode_exact(from_hex("05"), s));
  RatchetTreeWire t;
  // 01 is the length prefix of a one-byte body and 02 its presence flag. The optional decoder
  // accepts only 0 and 1, since any other value would re-encode as 01 and change the bytes.
  EXPECT_FALSE(decode_exact(from_hex("01 02"), t));
}

}  // namespace
}  // namespace hv::mls
