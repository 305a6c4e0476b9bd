/*
 * Derives the key for watch lines and seals and opens them as hex text, using AES-GCM from the
 * SFrame code. The nonce is the key's own counter and does not travel in the line, so both ends
 * must start from the same key and handle the lines in the same order. The counter moves on only
 * when a line succeeds.
 */
#include "plugin/core/sframe/watch_line.h"

#include <mbedtls/platform_util.h>
#include <psa/crypto.h>

#include <cstring>

#include "base/e2e_labels.h"
#include "plugin/core/sframe/sframe.h"
#include "plugin/core/sframe/src/psa.h"

namespace hv::plugin {
namespace {

namespace L = hv::e2e_labels;

void lineNonce(uint64_t counter, uint8_t nonce[12]) {
  std::memset(nonce, 0, 4);
  // Four zero bytes, then the counter big-endian: counter 258 ends in 01 02.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
}

const uint8_t* lineTag() { return reinterpret_cast<const uint8_t*>(L::kWatchLineTag.data()); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void WatchKey::wipe() {
  mbedtls_platform_zeroize(key, sizeof key);
  counter = 0;
}

bool hmacSha256(std::string_view secret, const uint8_t* data, size_t len, uint8_t mac[32]) {
  // PSA cannot import a key of no length, so an empty secret is refused up front.
  if (!psaReady() || secret.empty()) return false;
  psa_key_attributes_t attrs = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attrs, PSA_KEY_TYPE_HMAC);
  psa_set_key_usage_flags(&attrs, PSA_KEY_USAGE_SIGN_MESSAGE);
  psa_set_key_algorithm(&attrs, PSA_ALG_HMAC(PSA_ALG_SHA_256));
  mbedtls_svc_key_id_t id;
  if (withPsa([&] {
        return psa_import_key(&attrs, reinterpret_cast<const uint8_t*>(secret.data()), secret.size(), &id);
      }) != PSA_SUCCESS) {
    return false;
  }
  size_t got = 0;
  const psa_status_t st =
      withPsa([&] { return psa_mac_compute(id, PSA_ALG_HMAC(PSA_ALG_SHA_256), data, len, mac, 32, &got); });
  withPsa([&] { return psa_destroy_key(id); });
  return st == PSA_SUCCESS && got == 32;
}

bool deriveWatchKey(std::string_view secret, std::string_view label, const uint8_t first[16],
                    const uint8_t second[16], WatchKey& out) {
  // The MAC runs over label, first and second in that order, so both ends must agree which nonce
  // is first; swapping them gives another key.
  std::vector<uint8_t> input(label.begin(), label.end());
  input.insert(input.end(), first, first + 16);
  input.insert(input.end(), second, second + 16);
  uint8_t mac[32];
  const bool ok = hmacSha256(secret, input.data(), input.size(), mac);
  // Also resets the counter to 0, so a new key starts with its first nonce.
  out.wipe();
  if (ok) std::memcpy(out.key, mac, 16);
  mbedtls_platform_zeroize(mac, sizeof mac);
  return ok;
}

bool sealWatchLine(WatchKey& key, std::string_view message, std::string& hexOut) {
  if (message.size() > kWatchMaxPlain) return false;
  uint8_t nonce[12];
  lineNonce(key.counter, nonce);
  std::vector<uint8_t> sealed(message.size() + 16);
  const bool ok = SFrame::aeadCrypt(true, key.key, nonce, lineTag(), L::kWatchLineTag.size(),
                                    reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                    sealed.data());
  if (ok) {
    // Two digits per byte, tag included: a 5-byte message gives 42 digits. On failure hexOut keeps
    // its old content.
    hexOut = toHex(sealed.data(), sealed.size());
    ++key.counter;
  }
  mbedtls_platform_zeroize(sealed.data(), sealed.size());
  return ok;
}

bool openWatchLine(WatchKey& key, std::string_view hex, std::string& message) {
  std::vector<uint8_t> sealed;
  if (!fromHex(hex, sealed) || sealed.size() < 16) return false;
  uint8_t nonce[12];
  lineNonce(key.counter, nonce);
  std::vector<uint8_t> plain(sealed.size() - 16);
  // A repeated, skipped or reordered line fails the tag, as it was sealed under another counter.
  // The failure leaves the counter alone, so the expected line still opens afterwards; if that
  // line is lost, later ones keep failing under this key.
  const bool ok = SFrame::aeadCrypt(false, key.key, nonce, lineTag(), L::kWatchLineTag.size(),
                                    sealed.data(), sealed.size(), plain.data());
  if (ok) {
    message.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    ++key.counter;
  }
  mbedtls_platform_zeroize(plain.data(), plain.size());
  return ok;
}

bool watchNonce(uint8_t out[16]) {
  return psaReady() && withPsa([&] { return psa_generate_random(out, 16); }) == PSA_SUCCESS;
}

std::string toHex(const uint8_t* data, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

bool fromHex(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0 || text.size() > L::kWatchMaxHexLen) return false;
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Both letter cases are accepted, though toHex writes lower case: "4f" gives 4 and 15, so 79.
    const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Handed over only once every digit has parsed, so a refused text leaves out untouched.
  out = std::move(bytes);
  return true;
}

}  // namespace hv::plugin
