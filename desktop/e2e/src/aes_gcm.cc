/*
 * Encrypts and authenticates data with AES-128-GCM under one key held in an OpenSSL context. The
 * create function expands the key once; seal and open then reuse that context, setting a fresh
 * nonce and direction on each call. Both feed two pieces of associated data, then the body, then
 * finish with a 16-byte tag that follows the ciphertext. Because each call rewrites the shared
 * context, calls on one key must not overlap.
 */
#include "desktop/e2e/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "base/secure_wipe.h"

namespace hv::e2e {
namespace {

const EVP_CIPHER* aes128_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  return cipher;
}

bool add_aad(EVP_CIPHER_CTX* ctx, ByteSpan aad) {
  int len = 0;
  // Empty data is skipped and counts as success. The size check comes before the cast to int.
  return aad.empty() || (aad.size() <= INT_MAX &&
                         EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1);
}

}  // namespace

AesGcmKey::~AesGcmKey() { EVP_CIPHER_CTX_free(ctx_); }  // the free cleanses the key schedule

AesGcmKey::AesGcmKey(AesGcmKey&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

AesGcmKey& AesGcmKey::operator=(AesGcmKey&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

std::optional<AesGcmKey> AesGcmKey::create(ByteSpan key) {
  if (key.size() != 16 || aes128_gcm() == nullptr) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  if (EVP_EncryptInit_ex(ctx, aes128_gcm(), nullptr, key.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return std::nullopt;
  }
  return AesGcmKey(ctx);
}

bool AesGcmKey::seal(const uint8_t nonce[12], ByteSpan aad_a, ByteSpan aad_b, ByteSpan plain,
                     uint8_t* out) noexcept {
  if (ctx_ == nullptr || plain.size() > INT_MAX) return false;
  // Keeps the expanded key; only the nonce and the direction change.
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 1) != 1) return false;
  if (!add_aad(ctx_, aad_a) || !add_aad(ctx_, aad_b)) return false;
  int len = 0;
  if (!plain.empty() && EVP_CipherUpdate(ctx_, out, &len, plain.data(), int(plain.size())) != 1) {
    return false;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx_, out + len, &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out + plain.size()) == 1;
}

bool AesGcmKey::open(const uint8_t nonce[12], ByteSpan aad_a, ByteSpan aad_b, ByteSpan sealed,
                     uint8_t* out) noexcept {
  // The tag is the last 16 bytes: a 20-byte input has a 4-byte body, while a 16-byte input has
  // none and only the associated data is authenticated.
  if (ctx_ == nullptr || sealed.size() < 16 || sealed.size() > INT_MAX) return false;
  const size_t body = sealed.size() - 16;
  uint8_t tag[16];
  std::memcpy(tag, sealed.data() + body, 16);
  bool ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 0) == 1 &&
            add_aad(ctx_, aad_a) && add_aad(ctx_, aad_b);
  int len = 0;
  if (ok && body > 0) ok = EVP_CipherUpdate(ctx_, out, &len, sealed.data(), int(body)) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  int tail = 0;
  // The final step compares the tag in constant time.
  if (ok) ok = EVP_CipherFinal_ex(ctx_, out + len, &tail) == 1;
  // Decryption writes plaintext to out before the tag is checked, so a failure at any step wipes
  // the whole body range.
  if (!ok && body > 0) secure_wipe(out, body);
  return ok;
}

}  // namespace hv::e2e
