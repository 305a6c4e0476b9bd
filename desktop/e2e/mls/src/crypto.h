// The primitives of cipher suite 1 (X25519, AES-128-GCM, SHA-256, Ed25519) on
// OpenSSL, and the labelled derivations built from them. Every function fails
// by returning false or an empty result; none throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secure_wipe.h"

namespace hv::mls {

inline constexpr size_t kHashLen = 32;       // SHA-256
inline constexpr size_t kAeadKeyLen = 16;    // AES-128-GCM
inline constexpr size_t kAeadNonceLen = 12;
inline constexpr size_t kAeadTagLen = 16;
inline constexpr size_t kKemKeyLen = 32;     // X25519 keys and shared secrets
inline constexpr size_t kSignKeyLen = 32;    // Ed25519 seed and public key
inline constexpr size_t kSignatureLen = 64;
inline constexpr uint16_t kCipherSuite = 1;
inline constexpr uint16_t kProtocolVersion = 1;  // mls10

Bytes sha256(ByteSpan data);
Bytes hmac_sha256(ByteSpan key, ByteSpan data);
SecretBytes hkdf_extract(ByteSpan salt, ByteSpan ikm);
SecretBytes hkdf_expand(ByteSpan prk, ByteSpan info, size_t len);

// AES-128-GCM; `open` returns nothing when the tag does not verify.
Bytes aead_seal(ByteSpan key, ByteSpan nonce, ByteSpan aad, ByteSpan plaintext);
std::optional<SecretBytes> aead_open(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                     ByteSpan ciphertext);

// X25519. `dh` fails on a malformed key or an all-zero shared secret.
Bytes x25519_public(ByteSpan private_key);
std::optional<SecretBytes> x25519_dh(ByteSpan private_key, ByteSpan public_key);

// Ed25519 on the 32-byte seed; `verify` is strict (canonical signatures only).
Bytes ed25519_public(ByteSpan seed);
Bytes ed25519_sign(ByteSpan seed, ByteSpan message);
bool ed25519_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature);

// Compares in constant time for equal lengths.
bool equal_ct(ByteSpan a, ByteSpan b);

// The labelled derivations: "MLS 1.0 " + label inside each input.
SecretBytes expand_with_label(ByteSpan secret, std::string_view label, ByteSpan context,
                              size_t len);
SecretBytes derive_secret(ByteSpan secret, std::string_view label);
SecretBytes derive_tree_secret(ByteSpan secret, std::string_view label, uint32_t generation,
                               size_t len);
Bytes ref_hash(std::string_view label, ByteSpan value);
Bytes sign_with_label(ByteSpan seed, std::string_view label, ByteSpan content);
bool verify_with_label(ByteSpan public_key, std::string_view label, ByteSpan content,
                       ByteSpan signature);

}  // namespace hv::mls
