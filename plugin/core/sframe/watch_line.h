// The plug-in's side of the watch-link crypto: HMAC-SHA256 proofs, the two
// direction keys, and sealed lines (lower-case hex of AES-128-GCM ciphertext
// and tag; nonce of four zero bytes and the direction's 64-bit big-endian line
// counter; the line tag as associated data). Same bytes as the desktop
// program's; labels come from base/e2e_labels.h. Runs on mbedTLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv::plugin {

inline constexpr size_t kWatchMaxPlain = 30000;

// One direction key of a watch connection and its line counter.
struct WatchKey {
  uint8_t key[16] = {};
  uint64_t counter = 0;
  ~WatchKey() { wipe(); }
  void wipe();
};

// HMAC-SHA256 keyed with all bytes of `secret` over `data`.
bool hmacSha256(std::string_view secret, const uint8_t* data, size_t len, uint8_t mac[32]);
// The first 16 bytes of HMAC-SHA256(secret, label || first || second); counter 0.
bool deriveWatchKey(std::string_view secret, std::string_view label, const uint8_t first[16],
                    const uint8_t second[16], WatchKey& out);
// Seals one message (at most 30000 bytes); the counter advances on success.
bool sealWatchLine(WatchKey& key, std::string_view message, std::string& hexOut);
// Opens one line (without its line feed); the counter advances on success.
bool openWatchLine(WatchKey& key, std::string_view hex, std::string& message);

// 16 random bytes from the crypto library's generator.
bool watchNonce(uint8_t out[16]);

std::string toHex(const uint8_t* data, size_t len);
// Accepts 0-9, a-f, A-F; needs an even length of at most 131072 characters.
bool fromHex(std::string_view text, std::vector<uint8_t>& out);

}  // namespace hv::plugin
