// HPKE base mode for DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and AES-128-GCM:
// key derivation, the sender and receiver contexts with their exporter, and
// the single-shot seal and open that the group's path secrets use.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secure_wipe.h"

namespace hv::mls {

struct KemKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

// DeriveKeyPair: a key pair from at least 32 bytes of input key material.
KemKeyPair hpke_derive_key_pair(ByteSpan ikm);
KemKeyPair hpke_generate_key_pair(Random& random);

// One encryption context. Sequence numbers count sealed or opened messages.
class HpkeContext {
 public:
  HpkeContext(SecretBytes key, SecretBytes base_nonce, SecretBytes exporter_secret)
      : key_(std::move(key)), base_nonce_(std::move(base_nonce)), exporter_(std::move(exporter_secret)) {}
  Bytes seal(ByteSpan aad, ByteSpan plaintext);
  std::optional<SecretBytes> open(ByteSpan aad, ByteSpan ciphertext);
  SecretBytes export_secret(ByteSpan context, size_t len) const;

 private:
  Bytes nonce() const;
  SecretBytes key_;
  SecretBytes base_nonce_;
  SecretBytes exporter_;
  uint64_t seq_ = 0;
};

struct HpkeSender {
  Bytes enc;
  HpkeContext context;
};

// SetupBaseS; `ephemeral_ikm` fixes the ephemeral key (known-answer tests),
// otherwise `random` draws it. Fails on a malformed recipient key.
std::optional<HpkeSender> hpke_setup_base_s(ByteSpan recipient_public, ByteSpan info,
                                            Random& random);
std::optional<HpkeSender> hpke_setup_base_s_fixed(ByteSpan recipient_public, ByteSpan info,
                                                  ByteSpan ephemeral_ikm);
std::optional<HpkeContext> hpke_setup_base_r(ByteSpan enc, ByteSpan recipient_private,
                                             ByteSpan info);

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
};

// EncryptWithLabel / DecryptWithLabel: single-shot base mode with the info
// "MLS 1.0 " + label and the context, and empty associated data.
std::optional<HpkeCiphertext> encrypt_with_label(ByteSpan public_key, std::string_view label,
                                                 ByteSpan context, ByteSpan plaintext,
                                                 Random& random);
std::optional<SecretBytes> decrypt_with_label(ByteSpan private_key, std::string_view label,
                                              ByteSpan context, ByteSpan kem_output,
                                              ByteSpan ciphertext);

}  // namespace hv::mls
