// The two values that identify this installation in encrypted sessions: the
// install id (a 43-character text derived from 16 random bytes kept in the
// file "e2e-install-id" of the per-user data folder) and the device signing
// key (Ed25519), rebuilt from a 32-byte seed that the shell keeps in the OS
// credential store. Nothing here reads a clock; randomness comes from the
// caller's Random.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/random.h"
#include "desktop/e2e/secret.h"

namespace hv::e2e {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

inline constexpr const char* kInstallIdFile = "e2e-install-id";

// An Ed25519 key pair with the seed it was made from.
class DeviceSigningKey {
 public:
  const Secret32& seed() const { return seed_; }
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // Signs prefix || message (RFC 8032, pure Ed25519).
  Ed25519Signature sign(ByteSpan prefix, ByteSpan message) const;

 private:
  friend DeviceSigningKey e2e_signing_key_from_seed(const Secret32& seed);
  Secret32 seed_;
  Ed25519PublicKey public_key_{};
};

// The install id: base64url (no padding) of SHA-256(install label || the 16
// bytes of the file in `data_dir`). A missing or damaged file is replaced with
// fresh bytes; when the folder or file can't be written the fresh bytes still
// serve this call. Never fails.
std::string e2e_install_id(const std::filesystem::path& data_dir, Random& random);

DeviceSigningKey e2e_signing_key_generate(Random& random);
// Every 32-byte value is a valid seed.
DeviceSigningKey e2e_signing_key_from_seed(const Secret32& seed);

// Strict Ed25519 verification of prefix || message: S below the group order,
// R the exact encoding of the recomputed point, and neither the key nor R of
// small order.
bool ed25519_verify(const Ed25519PublicKey& key, ByteSpan prefix, ByteSpan message,
                    ByteSpan signature);

}  // namespace hv::e2e
