// Watch-link crypto between the desktop program and a DAW plug-in: the mutual
// proof of the app-link secret, the two direction keys derived from it and two
// fresh 16-byte nonces, and the sealed text lines. A line is the lower-case hex
// of AES-128-GCM ciphertext and tag, with the nonce of four zero bytes and the
// direction's 64-bit big-endian line counter, and the line tag as associated
// data. Nothing is stored; keys live as long as one watch connection, which
// owns its WatchKeys alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/aes_gcm.h"
#include "desktop/e2e/src/e2e_error.h"

namespace hv::e2e {

using Mac32 = std::array<uint8_t, 32>;

inline constexpr size_t kWatchMaxLinePlain = 32736;

// HMAC-SHA256 keyed with the secret's bytes over a || b || c.
Mac32 watch_mac(std::string_view secret, ByteSpan a, ByteSpan b, ByteSpan c);
// The desktop program's proof over (np, na) and the plug-in's over (na, np).
Mac32 watch_app_proof(std::string_view secret, ByteSpan np, ByteSpan na);
Mac32 watch_plugin_proof(std::string_view secret, ByteSpan np, ByteSpan na);

std::string hex_lower(ByteSpan bytes);
// A 16-byte nonce from its hex text (at most 131072 characters, even length,
// exactly 16 bytes); nullopt otherwise.
std::optional<std::array<uint8_t, 16>> watch_nonce_decode(std::string_view hex);
// True only for a text of at most 131072 characters, of even length, that
// decodes to exactly the 32 expected bytes (compared in constant time).
bool hex_mac_matches(const Mac32& expected, std::string_view hex);

struct WatchKeys {
  AesGcmKey app_to_plugin;
  AesGcmKey plugin_to_app;
  uint64_t sealed = 0;  // lines sealed with app_to_plugin
  uint64_t opened = 0;  // lines opened with plugin_to_app
};

// Both direction keys from the secret and the nonces (np before na); malformed "key".
Result<WatchKeys, E2eError> watch_keys_derive(std::string_view secret, ByteSpan np, ByteSpan na);

// Malformed "line too long" over 32736 bytes, "seal" when the cipher fails.
Result<std::string, E2eError> watch_line_seal(AesGcmKey& key, uint64_t counter, ByteSpan plain);
// Trims white space; malformed "line hex" or "line short", authentication "line tag".
Result<SecretBytes, E2eError> watch_line_open(AesGcmKey& key, uint64_t counter, std::string_view line);

// Seal with app_to_plugin / open with plugin_to_app; the counter advances
// only on success.
Result<std::string, E2eError> watch_seal_next(WatchKeys& keys, ByteSpan plain);
Result<SecretBytes, E2eError> watch_open_next(WatchKeys& keys, std::string_view line);

}  // namespace hv::e2e
