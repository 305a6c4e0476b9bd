/*
 * Protects text lines that two ends exchange, with keys drawn from a shared secret. The proofs and
 * both directions' AES-GCM keys are HMAC-SHA256 values over a label and the two nonces np and na,
 * so another nonce gives other values throughout. A line is sealed under a nonce made from its
 * direction's counter in WatchKeys and travels as hex. A counter moves on only after success, so
 * both ends must handle lines in one order with no gaps.
 */
#include "desktop/e2e/watch_crypto.h"

#include <algorithm>

#include "base/check.h"
#include "base/e2e_labels.h"
#include "base/encoding.h"
#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {
namespace {

namespace L = e2e_labels;

// Four zero bytes, then the counter big-endian: counter 258 gives ten zero bytes, then 01 02.
// Different counters give different nonces, which AES-GCM needs under one key.
void line_nonce(uint64_t counter, uint8_t nonce[12]) {
  for (int i = 0; i < 4; ++i) nonce[i] = 0;
  for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Mac32 watch_mac(std::string_view secret, ByteSpan a, ByteSpan b, ByteSpan c) {
  Mac32 out;
  HV_CHECK(crypto::hmac_sha256(as_bytes(secret), {a, b, c}, out.data()));
  return out;
}

Mac32 watch_app_proof(std::string_view secret, ByteSpan np, ByteSpan na) {
  return watch_mac(secret, as_bytes(L::kWatchAppProofLabel), np, na);
}

Mac32 watch_plugin_proof(std::string_view secret, ByteSpan np, ByteSpan na) {
  // The nonces stand in the opposite order to the app proof and the label differs, so neither
  // side's proof can stand in for the other's.
  return watch_mac(secret, as_bytes(L::kWatchPluginProofLabel), na, np);
}

std::string hex_lower(ByteSpan bytes) { return hex_encode(bytes); }

std::optional<std::array<uint8_t, 16>> watch_nonce_decode(std::string_view hex) {
  if (hex.size() > L::kWatchMaxHexLen) return std::nullopt;
  const std::optional<Bytes> bytes = hex_decode(hex);
  // The exact length has to hold before the copy, because out has room for 16 bytes only.
  if (!bytes || bytes->size() != L::kWatchNonceLen) return std::nullopt;
  std::array<uint8_t, 16> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool hex_mac_matches(const Mac32& expected, std::string_view hex) {
  if (hex.size() > L::kWatchMaxHexLen || hex.size() % 2 != 0) return false;
  const std::optional<Bytes> got = hex_decode(hex);
  return got && crypto::ct_equal(*got, expected);
}

Result<WatchKeys, E2eError> watch_keys_derive(std::string_view secret, ByteSpan np, ByteSpan na) {
  Mac32 m1 = watch_mac(secret, as_bytes(L::kWatchAppToPluginLabel), np, na);
  Mac32 m2 = watch_mac(secret, as_bytes(L::kWatchPluginToAppLabel), np, na);
  std::optional<AesGcmKey> a2p = AesGcmKey::create(ByteSpan(m1).first(16));
  std::optional<AesGcmKey> p2a = AesGcmKey::create(ByteSpan(m2).first(16));
  // Wiped before the keys are checked, so the error return leaves no key bytes behind in m1 and m2
  // either.
  secure_wipe(m1.data(), m1.size());
  secure_wipe(m2.data(), m2.size());
  if (!a2p || !p2a) return malformed("key");
  WatchKeys keys;
  keys.app_to_plugin = std::move(*a2p);
  keys.plugin_to_app = std::move(*p2a);
  return keys;
}

Result<std::string, E2eError> watch_line_seal(AesGcmKey& key, uint64_t counter, ByteSpan plain) {
  if (plain.size() > kWatchMaxLinePlain) return malformed("line too long");
  uint8_t nonce[12];
  line_nonce(counter, nonce);
  SecretBytes work(plain.size() + L::kTagLen);
  if (!key.seal(nonce, as_bytes(L::kWatchLineTag), {}, plain, work.data())) return malformed("seal");
  return hex_lower(work.span());
}

Result<SecretBytes, E2eError> watch_line_open(AesGcmKey& key, uint64_t counter, std::string_view line) {
  const std::string_view text = trim(line);
  if (text.size() > L::kWatchMaxHexLen) return malformed("line hex");
  std::optional<Bytes> sealed = hex_decode(text);
  if (!sealed) return malformed("line hex");
  // Must come before the subtraction below: a size under the tag length would wrap round to a huge
  // buffer size.
  if (sealed->size() < L::kTagLen) return malformed("line short");
  uint8_t nonce[12];
  line_nonce(counter, nonce);
  SecretBytes plain(sealed->size() - L::kTagLen);
  if (!key.open(nonce, as_bytes(L::kWatchLineTag), {}, *sealed, plain.data())) {
    return auth_failed("line tag");
  }
  return plain;
}

Result<std::string, E2eError> watch_seal_next(WatchKeys& keys, ByteSpan plain) {
  auto line = watch_line_seal(keys.app_to_plugin, keys.sealed, plain);
  // A refused line, such as one over the length limit, uses up no number, so the peer's count
  // stays in step.
  if (line) ++keys.sealed;
  return line;
}

Result<SecretBytes, E2eError> watch_open_next(WatchKeys& keys, std::string_view line) {
  auto plain = watch_line_open(keys.plugin_to_app, keys.opened, line);
  // After a line that fails to open, the count stays, and the expected line can still be opened.
  if (plain) ++keys.opened;
  return plain;
}

}  // namespace hv::e2e
