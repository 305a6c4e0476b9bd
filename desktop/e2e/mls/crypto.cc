/*
 * Wraps OpenSSL's EVP and HMAC calls into the primitives an MLS group needs: SHA-256, HKDF,
 * AES-128-GCM, X25519 and Ed25519. On top sit the labelled forms: secrets run through
 * expand_with_label into hkdf_expand and hmac_sha256, while signing and verifying wrap their
 * content with the same label encoding first. No state is kept between calls. OpenSSL failures
 * surface as empty bytes, nullopt or false rather than exceptions, so callers have to test results
 * before using them.
 */
#include "desktop/e2e/mls/src/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>

#include "desktop/e2e/mls/src/codec.h"

namespace hv::mls {
namespace {

// The overloads let one deleter serve each OpenSSL type used here, so every early return frees
// what was allocated.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

// A key that isn't 32 bytes gives null, which the users of the result must handle.
Owned<EVP_PKEY> raw_private(int type, ByteSpan key) {
  if (key.size() != 32) return nullptr;
  return Owned<EVP_PKEY>(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}
Owned<EVP_PKEY> raw_public(int type, ByteSpan key) {
  if (key.size() != 32) return nullptr;
  return Owned<EVP_PKEY>(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()));
}
Bytes public_of(EVP_PKEY* key) {
  Bytes out(32);
  size_t len = out.size();
  // Accepting null here lets x25519_public and ed25519_public pass on a rejected key unchecked and
  // return empty bytes.
  if (!key || EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != 32) return {};
  return out;
}

Bytes labelled(std::string_view label, ByteSpan content) {
  Bytes out;
  ByteWriter w(out);
  Bytes full(label.begin(), label.end());
  static constexpr std::string_view kPrefix = "MLS 1.0 ";
  // The prefix goes inside the label field, not before it: the label "exp" becomes the single
  // 11-byte field "MLS 1.0 exp".
  full.insert(full.begin(), kPrefix.begin(), kPrefix.end());
  write_opaque(w, full);
  write_opaque(w, content);
  return out;
}

}  // namespace

Bytes sha256(ByteSpan data) {
  Bytes out(kHashLen);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return out;
}

Bytes hmac_sha256(ByteSpan key, ByteSpan data) {
  Bytes out(kHashLen);
  unsigned int len = 0;
  // An empty span may hold a null pointer, which OpenSSL's HMAC functions can treat specially, so
  // an empty key is passed as a valid address with length 0.
  static const uint8_t kEmpty = 0;
  if (!HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
            data.data(), data.size(), out.data(), &len)) {
    return {};
  }
  return out;
}

// HKDF over OpenSSL's HMAC: one extract, and an expand of at most
// 255 blocks.
SecretBytes hkdf_extract(ByteSpan salt, ByteSpan ikm) {
  Bytes zero_salt;
  // HKDF defines an absent salt as one hash length of zero bytes.
  if (salt.empty()) zero_salt.assign(kHashLen, 0);
  Bytes prk = hmac_sha256(salt.empty() ? ByteSpan(zero_salt) : salt, ikm);
  SecretBytes out(prk);
  secure_wipe(prk.data(), prk.size());
  return out;
}

SecretBytes hkdf_expand(ByteSpan prk, ByteSpan info, size_t len) {
  // The block counter is a single byte starting at 1, so 255 blocks of 32 bytes, 8160 in all, is
  // the limit.
  if (len > 255 * kHashLen) return {};
  SecretBytes out(len);
  SecretBytes block;
  size_t done = 0;
  // Each block is the HMAC of the previous block, info and the counter; the first has no previous
  // block. For len 44 the loop copies 32 bytes, then 12.
  for (uint8_t i = 1; done < len; ++i) {
    Bytes in(block.span().begin(), block.span().end());
    in.insert(in.end(), info.begin(), info.end());
    in.push_back(i);
    Bytes t = hmac_sha256(prk, in);
    // The input holds the previous output block, which is key material, so it is wiped like the
    // block itself.
    secure_wipe(in.data(), in.size());
    const size_t n = std::min(t.size(), len - done);
    std::copy_n(t.begin(), n, out.data() + done);
    done += n;
    block = SecretBytes(t);
    secure_wipe(t.data(), t.size());
  }
  return out;
}

Bytes aead_seal(ByteSpan key, ByteSpan nonce, ByteSpan aad, ByteSpan plaintext) {
  if (key.size() != kAeadKeyLen || nonce.size() != kAeadNonceLen) return {};
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kAeadTagLen);
  int len = 0;
  // The additional data must go in, with a null output, before the plaintext. GCM doesn't pad, so
  // the final call writes nothing and the tag lands directly after the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagLen,
                          out.data() + plaintext.size()) != 1) {
    return {};
  }
  return out;
}

std::optional<SecretBytes> aead_open(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                     ByteSpan ciphertext) {
  if (key.size() != kAeadKeyLen || nonce.size() != kAeadNonceLen ||
      ciphertext.size() < kAeadTagLen) {
    return std::nullopt;
  }
  const size_t body = ciphertext.size() - kAeadTagLen;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  SecretBytes out(body);
  Bytes tag(ciphertext.begin() + body, ciphertext.end());
  int len = 0;
  // With an empty body the output pointer could be null, and EVP would then take the input as
  // additional data; scratch prevents that.
  uint8_t scratch[16];
  // Plaintext is written before it is authenticated. Only the final call compares the tag, so the
  // tag must be set before it, and out is returned only once it succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), body ? out.data() : scratch, &len, ciphertext.data(),
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1) {
    return std::nullopt;
  }
  return out;
}

Bytes x25519_public(ByteSpan private_key) {
  auto key = raw_private(EVP_PKEY_X25519, private_key);
  return public_of(key.get());
}

std::optional<SecretBytes> x25519_dh(ByteSpan private_key, ByteSpan public_key) {
  auto priv = raw_private(EVP_PKEY_X25519, private_key);
  auto pub = raw_public(EVP_PKEY_X25519, public_key);
  if (!priv || !pub) return std::nullopt;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  SecretBytes out(kKemKeyLen);
  size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), pub.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != kKemKeyLen) {
    return std::nullopt;
  }
  return out;
}

Bytes ed25519_public(ByteSpan seed) {
  auto key = raw_private(EVP_PKEY_ED25519, seed);
  return public_of(key.get());
}

Bytes ed25519_sign(ByteSpan seed, ByteSpan message) {
  auto key = raw_private(EVP_PKEY_ED25519, seed);
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  Bytes sig(kSignatureLen);
  size_t len = sig.size();
  // The digest argument stays null because Ed25519 does its own hashing and takes the whole
  // message in one call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
    return {};
  }
  return sig;
}

bool ed25519_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
  if (signature.size() != kSignatureLen) return false;
  auto key = raw_public(EVP_PKEY_ED25519, public_key);
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // An unusable key or a failed allocation gives the same false as a wrong signature.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

bool equal_ct(ByteSpan a, ByteSpan b) {
  if (a.size() != b.size()) return false;
  // Contents are compared in constant time; only a length difference returns early.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes expand_with_label(ByteSpan secret, std::string_view label, ByteSpan context,
                              size_t len) {
  Bytes info;
  ByteWriter w(info);
  // The length is part of info, so a 16-byte output is not a prefix of the 32-byte output for the
  // same label. Lengths too large for 16 bits yield nothing, since hkdf_expand refuses them.
  w.write_u16_be(static_cast<uint16_t>(len));
  Bytes rest = labelled(label, context);
  w.write(rest);
  return hkdf_expand(secret, info, len);
}

SecretBytes derive_secret(ByteSpan secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashLen);
}

SecretBytes derive_tree_secret(ByteSpan secret, std::string_view label, uint32_t generation,
                               size_t len) {
  // The generation is the context in big-endian order: 258 becomes 00 00 01 02.
  const uint8_t ctx[4] = {uint8_t(generation >> 24), uint8_t(generation >> 16),
                          uint8_t(generation >> 8), uint8_t(generation)};
  return expand_with_label(secret, label, ctx, len);
}

Bytes ref_hash(std::string_view label, ByteSpan value) {
  Bytes in;
  ByteWriter w(in);
  // Unlike the labelled helper, this adds no "MLS 1.0 " prefix, so the caller's label must be
  // complete.
  write_opaque(w, as_bytes(label));
  write_opaque(w, value);
  return sha256(in);
}

Bytes sign_with_label(ByteSpan seed, std::string_view label, ByteSpan content) {
  return ed25519_sign(seed, labelled(label, content));
}

bool verify_with_label(ByteSpan public_key, std::string_view label, ByteSpan content,
                       ByteSpan signature) {
  // Must build the same bytes as sign_with_label; a signature made under another label fails.
  return ed25519_verify(public_key, labelled(label, content), signature);
}

}  // namespace hv::mls
