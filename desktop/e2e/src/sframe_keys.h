// The SFrame key chain: from an epoch's exporter output (the base secret) to
// one class secret per class, one sender secret per stream, and one slot secret
// per key slot, which gives the slot's AES-128-GCM key and salt and the slot
// commitment published in manifests; plus the frame digest that names one
// sealed frame. All functions are pure; intermediate secrets are wiped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/aes_gcm.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/secret.h"
#include "desktop/e2e/sframe_kid.h"

namespace hv::e2e {

using Digest16 = std::array<uint8_t, 16>;
using Nonce12 = std::array<uint8_t, 12>;

// What the room's MLS group offers the key chain: its exporter for the
// current epoch. Implemented by the MLS library's group wrapper.
class EpochExporter {
 public:
  virtual ~EpochExporter() = default;
  // MLS-Exporter(label, context, len), or nullopt when the group refuses.
  virtual std::optional<SecretBytes> export_secret(std::string_view label, ByteSpan context,
                                                   size_t len) = 0;
};

// One derived key slot: the slot number, its AES-128-GCM key and its salt.
struct SlotKey {
  uint32_t slot = 0;
  AesGcmKey key;
  Secret<12> salt;
};

// Base secret of the group's current epoch; no group gives kind no group,
// an exporter failure "refused", an output of another length kind no group.
Result<Secret32, E2eError> room_epoch_secret(EpochExporter* group);

Secret32 sframe_class_secret(const Secret32& base, uint8_t cls);
Secret32 sframe_sender_secret(const Secret32& class_secret, uint8_t leaf, uint16_t stream_index);
Secret16 sframe_slot_secret(const Secret32& sender_secret, uint32_t slot);
// SFrame key (16 bytes) and salt (12 bytes) from a base key of any length.
void sframe_key_salt(uint32_t kid, ByteSpan base_key, Secret16& key, Secret<12>& salt);
// Slot key of (kid, slot); malformed "key" when the cipher key can't be built.
Result<SlotKey, E2eError> sframe_slot_key(SframeKid kid, uint32_t slot, const Secret32& sender_secret);
// The salt with its last four bytes XORed with the counter (below 2^32).
Nonce12 sframe_nonce(const Secret<12>& salt, uint64_t counter);
Digest16 sframe_slot_commitment(const Secret16& slot_secret);
// SHA-256 over KID (4 bytes), counter (8 bytes) and the sealed payload; first 16 bytes.
Digest16 sframe_frame_digest(SframeKid kid, uint64_t counter, ByteSpan sealed_payload);

struct FrameSlotSecret {
  uint32_t slot;
  Secret16 secret;
};
// Slot secret of the frame (kid, counter) straight from the base secret;
// nothing when the KID's class is not valid.
std::optional<FrameSlotSecret> sframe_frame_slot_secret(const Secret32& base, SframeKid kid,
                                                        uint64_t counter);

}  // namespace hv::e2e
