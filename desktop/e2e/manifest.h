// Stream manifests: a member's signed declaration of the digests of the frames
// it sealed and the commitments of the key slots it used, so that receivers
// can tell its frames from frames another member sealed under its name.
//
// Bytes (big-endian): "HVMF", version 1, session text (u8 length), generation
// (16), epoch (u64), sender leaf (u32), sequence (u64), entries (u8 count; each
// KID u32, first counter u64, u16 count of 16-byte digests), commitments (u8
// count; each KID u32, slot u32, 16-byte commitment), then a 64-byte Ed25519
// signature over the context text followed by everything before it.
//
// ManifestOutbox collects what the room's own next manifests will declare in
// one epoch; it belongs to the room and is used under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/src/sframe_keys.h"

namespace hv::e2e {

using Generation = std::array<uint8_t, 16>;

inline constexpr size_t kManifestMinLen = 69;
inline constexpr size_t kManifestMaxLen = 2048;
inline constexpr size_t kManifestMaxDigestsRead = 128;

struct ManifestEntry {
  SframeKid kid = 0;
  uint64_t first_counter = 0;
  std::vector<Digest16> digests;  // for first_counter, first_counter + 1, ...
  bool operator==(const ManifestEntry&) const = default;
};

struct SlotCommitment {
  SframeKid kid = 0;
  uint32_t slot = 0;
  Digest16 commitment{};
  bool operator==(const SlotCommitment&) const = default;
};

struct StreamManifest {
  std::string session;
  Generation generation{};
  uint64_t epoch = 0;
  uint32_t sender_leaf = 0;
  uint64_t sequence = 0;
  std::vector<ManifestEntry> entries;
  std::vector<SlotCommitment> commitments;
  bool operator==(const StreamManifest&) const = default;
};

// The body (everything the signature covers after the context text). Counts
// are written as their low 8 bits; callers keep them below 256.
Bytes manifest_encode(const StreamManifest& m);
// Body followed by its signature.
Bytes manifest_sign(const StreamManifest& m, const DeviceSigningKey& key);
// Checks size, signature, layout and that every KID names the sender (and, for
// entries, the epoch). Errors: malformed "manifest size", "manifest magic",
// "manifest short", "sid", "manifest entry", "manifest trailing";
// authentication "manifest signature"; rules "manifest names another sender".
Result<StreamManifest, E2eError> manifest_verify(ByteSpan bytes, const Ed25519PublicKey& sender_key);
// The layout checks of manifest_verify on an unsigned body (no size or
// signature check).
Result<StreamManifest, E2eError> manifest_parse_body(ByteSpan body);

struct FrameRun {
  uint64_t first_counter = 0;
  std::vector<Digest16> digests;
  bool operator==(const FrameRun&) const = default;
};

struct OutboxContents {
  std::vector<SlotCommitment> commitments;  // in the order the slots began
  std::map<SframeKid, FrameRun> runs;       // by ascending KID
};

struct ManifestOutbox {
  uint64_t epoch = 0;
  std::string session;
  Generation generation{};
  OutboxContents pending;
  uint64_t next_sequence = 0;
};

ManifestOutbox manifest_outbox_new(uint64_t epoch, std::string session, const Generation& generation);
// Extends the KID's run when the counter follows it; otherwise restarts the
// run at this counter.
void manifest_outbox_note_frame(ManifestOutbox& box, SframeKid kid, uint64_t counter,
                                const Digest16& digest);
void manifest_outbox_note_slot(ManifestOutbox& box, const SlotCommitment& commitment);
// Hands out the pending commitments and runs, leaving both empty.
OutboxContents manifest_outbox_take(ManifestOutbox& box);

}  // namespace hv::e2e
