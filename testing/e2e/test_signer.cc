/*
 * Builds ticket, statement and key-log JSON from plain field structs and signs it with a key
 * derived from a one-byte seed. Every record goes through sign, each kind under its own label, so
 * a signature for one kind doesn't verify as another. Test devices get their keys from the same
 * derivation, and leaf joins the two sides: a device's credential and key with a ticket signed
 * here.
 */
#include "testing/e2e/test_signer.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/e2e_labels.h"
#include "base/encoding.h"
#include "base/json.h"
#include "desktop/e2e/group_records.h"
#include "desktop/e2e/member_table.h"

namespace hv::testing {
namespace {

// The salt keeps device keys (1) apart from signer keys (2) made from the same seed. Seed 1 with
// salt 1 gives bytes 32, 39, 46 and so on, each cut to eight bits.
e2e::Secret32 seed_of(uint8_t seed, uint8_t salt) {
  e2e::Secret32 s;
  for (size_t i = 0; i < s.size(); ++i) s.bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + salt);
  return s;
}

}  // namespace

// Only the seed shapes the key and id: two users given the same seed share both. Seed 1 gives id
// bytes 1, 14, 27 and so on.
TestDevice test_device(uint64_t uid, uint8_t seed) {
  TestDevice d{uid, {}, e2e::e2e_signing_key_from_seed(seed_of(seed, 1))};
  for (size_t i = 0; i < d.did.size(); ++i) d.did[i] = static_cast<uint8_t>(seed + i * 13);
  return d;
}

std::string device_dev(const e2e::Ed25519PublicKey& key) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  return base64url_encode(ByteSpan(digest, sizeof(digest)));
}

TestSigner::TestSigner(uint8_t seed) : key_(e2e::e2e_signing_key_from_seed(seed_of(seed, 2))) {}

std::string TestSigner::sign(std::string_view label, std::string_view json) const {
  const std::string body = base64url_encode(as_bytes(json));
  // The signature covers the base64url text, not the JSON, so a verifier must check the text as
  // received, before decoding it.
  const e2e::Ed25519Signature sig = key_.sign(as_bytes(label), as_bytes(body));
  return body + "." + base64url_encode(sig);
}

std::string TestSigner::ticket_json(const TestDevice& device, const TicketFields& f) {
  return ticket_json(device.uid, device_dev(device.key.public_key()), base64url_encode(device.did), f);
}

std::string TestSigner::ticket_json(uint64_t uid, std::string_view dev, std::string_view did, const TicketFields& f) {
  // ordered_json keeps the order of insertion, so moving these lines changes the signed text.
  nlohmann::ordered_json j;
  j["v"] = 2;
  j["sid"] = f.sid;
  j["uid"] = uid;
  j["role"] = f.role;
  j["dev"] = dev;
  j["did"] = did;
  j["kl"] = 0;
  j["head"] = 0;
  j["inst"] = "inst";
  j["e2e"] = "required";
  j["door"] = f.door;
  // An empty lock list leaves the field out instead of writing an empty array.
  if (!f.lock.empty()) j["lock"] = f.lock;
  j["iat"] = f.iat;
  // The default iat of 1000 gives 4600. As 0 selects this default, a ticket with exp 0 can't be
  // made here.
  j["exp"] = f.exp != 0 ? f.exp : f.iat + 3600;
  return json_compact(j);
}

std::string TestSigner::ticket(const TestDevice& device, const TicketFields& fields) const {
  return sign(e2e_labels::kTicketSigningLabel, ticket_json(device, fields));
}

std::string TestSigner::ticket(uint64_t uid, std::string_view dev, std::string_view did,
                               const TicketFields& fields) const {
  return sign(e2e_labels::kTicketSigningLabel, ticket_json(uid, dev, did, fields));
}

std::string TestSigner::statement_json(const StatementFields& f) {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["sid"] = f.sid;
  j["ts"] = f.ts;
  j["members"] = f.members;
  j["revoked"] = f.revoked;
  j["ended"] = f.ended;
  j["e2e"] = "required";
  return json_compact(j);
}

std::string TestSigner::statement(const StatementFields& fields) const {
  return sign(e2e_labels::kStatementSigningLabel, statement_json(fields));
}

// Only the uid and device vary; two calls with the same arguments sign the same text.
std::string TestSigner::keylog(uint64_t uid, std::string_view dev) const {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["type"] = "revoke";
  j["uid"] = uid;
  j["dev"] = dev;
  j["seq"] = 1;
  j["at"] = 1500;
  return sign(e2e_labels::kKeyLogSigningLabel, json_compact(j));
}

mls::Member TestSigner::leaf(uint32_t index, const TestDevice& device, const TicketFields& fields,
                             std::string_view app, uint32_t pr) const {
  mls::Member m;
  m.leaf = index;
  // The credential, the key and the ticket all come from the same device, so the ticket's "dev" is
  // the hash of this leaf's signature key.
  const std::string cred = e2e::credential_text(device.uid, device.did);
  m.credential.identity.assign(cred.begin(), cred.end());
  m.signature_key.assign(device.key.public_key().begin(), device.key.public_key().end());
  auto ext = e2e::leaf_extension_write({ticket(device, fields), std::string(app), pr}, {});
  // If the extension can't be written, the leaf is returned with its extensions left as they were.
  if (ext) m.extensions = std::move(*ext);
  return m;
}

}  // namespace hv::testing
