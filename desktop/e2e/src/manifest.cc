/*
 * Turns stream manifests into signed bytes and back, and gathers what the next one will declare.
 * On the sending side frames and slots are noted in a ManifestOutbox, manifest_outbox_take empties
 * it, and manifest_sign encodes a manifest and appends the signature. On the receiving side
 * manifest_verify checks size and signature before manifest_parse_body reads the fields in the
 * order manifest_encode wrote them.
 */
#include "desktop/e2e/manifest.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/e2e_labels.h"
#include "base/utf8.h"

namespace hv::e2e {
namespace {

namespace L = e2e_labels;
constexpr size_t kSignatureLen = 64;

bool read_digest(ByteReader& in, Digest16& out) { return in.read_into(out); }

}  // namespace

Bytes manifest_encode(const StreamManifest& m) {
  // Fixed-size writing: the exact size is known up front.
  size_t len = 4 + 1 + 1 + m.session.size() + 16 + 8 + 4 + 8 + 1 + 1 + m.commitments.size() * 24;
  // 14 is kid (4), first counter (8) and digest count (2). A 10-byte session, one entry of 3
  // digests and 2 commitments need 54 + 62 + 48 = 164 bytes. A field added to the writes below
  // must be added to this sum as well.
  for (const ManifestEntry& e : m.entries) len += 14 + e.digests.size() * 16;
  Bytes out(len);
  ByteWriter w{MutableByteSpan(out)};
  w.write(as_bytes(L::kManifestMagic));
  w.write_u8(1);
  // This length and the entry and commitment counts are cut to one byte, the digest count to two;
  // the caller must stay within 255 and 65535, or the body no longer matches its counts.
  w.write_u8(uint8_t(m.session.size()));
  w.write(as_bytes(m.session));
  w.write(m.generation);
  w.write_u64_be(m.epoch);
  w.write_u32_be(m.sender_leaf);
  w.write_u64_be(m.sequence);
  w.write_u8(uint8_t(m.entries.size()));
  for (const ManifestEntry& e : m.entries) {
    w.write_u32_be(e.kid);
    w.write_u64_be(e.first_counter);
    w.write_u16_be(uint16_t(e.digests.size()));
    for (const Digest16& d : e.digests) w.write(d);
  }
  w.write_u8(uint8_t(m.commitments.size()));
  for (const SlotCommitment& c : m.commitments) {
    w.write_u32_be(c.kid);
    w.write_u32_be(c.slot);
    w.write(c.commitment);
  }
  return out;
}

Bytes manifest_sign(const StreamManifest& m, const DeviceSigningKey& key) {
  Bytes out = manifest_encode(m);
  const Ed25519Signature sig = key.sign(as_bytes(L::kManifestContext), out);
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

Result<StreamManifest, E2eError> manifest_parse_body(ByteSpan body) {
  ByteReader in(body);
  ByteSpan magic;
  uint8_t version;
  if (!in.read_span(4, magic) || as_chars(magic) != L::kManifestMagic || !in.read_u8(version) ||
      version != 1) {
    return malformed("manifest magic");
  }
  const E2eError kShort = malformed("manifest short");
  StreamManifest m;
  ByteReader session;
  uint8_t num_entries;
  if (!in.read_u8_prefixed(session)) return kShort;
  if (!utf8_valid(as_chars(session.view()))) return malformed("sid");
  if (!in.read_into(m.generation) || !in.read_u64_be(m.epoch) || !in.read_u32_be(m.sender_leaf) ||
      !in.read_u64_be(m.sequence) || !in.read_u8(num_entries)) {
    return kShort;
  }
  m.session = std::string(as_chars(session.view()));
  m.entries.resize(num_entries);
  for (ManifestEntry& e : m.entries) {
    uint16_t num_digests;
    if (!in.read_u32_be(e.kid) || !in.read_u64_be(e.first_counter) || !in.read_u16_be(num_digests)) {
      return kShort;
    }
    // Tested before the resize, so a count over the limit allocates nothing.
    if (num_digests > kManifestMaxDigestsRead) return malformed("manifest entry");
    e.digests.resize(num_digests);
    for (Digest16& d : e.digests) {
      if (!read_digest(in, d)) return kShort;
    }
  }
  uint8_t num_commitments;
  if (!in.read_u8(num_commitments)) return kShort;
  m.commitments.resize(num_commitments);
  for (SlotCommitment& c : m.commitments) {
    if (!in.read_u32_be(c.kid) || !in.read_u32_be(c.slot) || !read_digest(in, c.commitment)) {
      return kShort;
    }
  }
  // Bytes left over are refused, so nothing in the body goes unread.
  if (!in.empty()) return malformed("manifest trailing");

  const E2eError kOther = rules("manifest names another sender");
  if (m.sender_leaf > 255) return kOther;
  for (const ManifestEntry& e : m.entries) {
    // The kid is compared with just the low byte of the epoch: epoch 300 matches 44. Commitments
    // below are compared by leaf alone.
    if (kid_leaf(e.kid) != m.sender_leaf || kid_epoch_byte(e.kid) != uint8_t(m.epoch)) return kOther;
  }
  for (const SlotCommitment& c : m.commitments) {
    if (kid_leaf(c.kid) != m.sender_leaf) return kOther;
  }
  return m;
}

Result<StreamManifest, E2eError> manifest_verify(ByteSpan bytes, const Ed25519PublicKey& sender_key) {
  if (bytes.size() < kManifestMinLen || bytes.size() > kManifestMaxLen) return malformed("manifest size");
  const ByteSpan body = bytes.first(bytes.size() - kSignatureLen);
  // The signature is checked over the raw body first, so from here the parser sees just bytes
  // signed by sender_key.
  if (!ed25519_verify(sender_key, as_bytes(L::kManifestContext), body, bytes.last(kSignatureLen))) {
    return auth_failed("manifest signature");
  }
  return manifest_parse_body(body);
}

ManifestOutbox manifest_outbox_new(uint64_t epoch, std::string session, const Generation& generation) {
  ManifestOutbox box;
  box.epoch = epoch;
  box.session = std::move(session);
  box.generation = generation;
  return box;
}

void manifest_outbox_note_frame(ManifestOutbox& box, SframeKid kid, uint64_t counter,
                                const Digest16& digest) {
  auto [it, fresh] = box.pending.runs.try_emplace(kid);
  FrameRun& run = it->second;
  // An entry stores a first counter and a list, so its digests must be consecutive. With a run
  // from 100 holding 3 digests, 103 extends it, while 105 or a repeated 102 starts a new run there
  // and drops the earlier digests.
  if (fresh || counter != run.first_counter + run.digests.size()) {
    run.first_counter = counter;
    run.digests.clear();
  }
  run.digests.push_back(digest);
}

void manifest_outbox_note_slot(ManifestOutbox& box, const SlotCommitment& commitment) {
  box.pending.commitments.push_back(commitment);
}

OutboxContents manifest_outbox_take(ManifestOutbox& box) {
  OutboxContents out = std::move(box.pending);
  // Moving from a struct need not leave it empty, so `pending` is reset explicitly; epoch, session
  // and generation stay in the box.
  box.pending = OutboxContents{};
  return out;
}

}  // namespace hv::e2e
