/*
 * Wraps OpenSSL's HKDF, HMAC and SHA-256 behind functions that take spans and report failure as
 * false. Algorithms are fetched once per process, while contexts are freed by small deleters on
 * every return path. HKDF extraction is built on the HMAC function, and expansion uses OpenSSL's
 * KDF in its expand-only mode.
 */
#include "desktop/e2e/src/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <memory>

namespace hv::e2e::crypto {
namespace {

// Fetched once: implicit fetches by name cost a lookup on every call.
EVP_KDF* hkdf_kdf() {
  // Initialization of a local static is thread-safe. A failed fetch stays null for the life of the
  // process, so callers test for it.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}
EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool hkdf_expand(ByteSpan prk, std::initializer_list<ByteSpan> info, MutableByteSpan out) {
  // The info parts are short labels and numbers; join them on the stack.
  std::array<uint8_t, 128> joined;
  size_t len = 0;
  for (ByteSpan part : info) {
    // Subtracting avoids overflow, as len never exceeds 128. With 100 bytes joined, a part of 28
    // fits and one of 29 is refused.
    if (part.size() > joined.size() - len) return false;
    for (uint8_t b : part) joined[len++] = b;
  }
  if (hkdf_kdf() == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_kdf()));
  if (!ctx) return false;
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(prk.data()),
                                        prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, joined.data(), len),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
  OPENSSL_cleanse(joined.data(), len);
  return ok;
}

bool hkdf_extract(ByteSpan salt, ByteSpan ikm, uint8_t out[32]) {
  static constexpr std::array<uint8_t, 32> kZeroSalt{};
  // HMAC pads short keys with zeros, so this gives the same result as an empty key.
  return hmac_sha256(salt.empty() ? ByteSpan(kZeroSalt) : salt, {ikm}, out);
}

// Parts are hashed as one stream without separators: "ab", "c" gives the same result as "a", "bc".
// Callers must make the boundaries clear themselves.
bool hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts, uint8_t out[32]) {
  if (hmac_mac() == nullptr) return false;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_mac()));
  if (!ctx) return false;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end()};
  // HMAC accepts an empty key; OpenSSL needs a non-null pointer for it.
  static const uint8_t kEmpty = 0;
  if (EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) != 1) {
    return false;
  }
  for (ByteSpan part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) return false;
  }
  size_t len = 0;
  return EVP_MAC_final(ctx.get(), out, &len, 32) == 1 && len == 32;
}

bool sha256(std::initializer_list<ByteSpan> parts, uint8_t out[32]) {
  // One context per thread, reset for each digest: frame digests run per frame.
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || sha256_md() == nullptr) return false;
  // Initializing again discards state left by an earlier call that failed midway.
  if (EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1) return false;
  for (ByteSpan part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  }
  unsigned len = 0;
  return EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == 32;
}

bool ct_equal(ByteSpan a, ByteSpan b) noexcept {
  if (a.size() != b.size()) return false;
  // Lengths are compared openly; constant time covers the contents. Empty spans are equal without
  // handing their pointers to OpenSSL.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hv::e2e::crypto
