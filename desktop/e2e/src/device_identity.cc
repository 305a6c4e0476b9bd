/*
 * Holds a device's Ed25519 signing key, verifies signatures, and derives a stable id for the
 * installation. The signing key is kept as its 32-byte seed, and an OpenSSL key object is rebuilt
 * from it for each signature. Signing and verifying both put a prefix before the message, so the
 * two sides must use the same prefix. The install id comes from random bytes stored in the data
 * directory.
 */
#include "desktop/e2e/device_identity.h"

#include <openssl/evp.h>

#include <memory>
#include <system_error>

#include "base/check.h"
#include "base/e2e_labels.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/ed25519_points.h"

namespace hv::e2e {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(const Secret32& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
}

// OpenSSL's Ed25519 works in one shot, without incremental updates, so prefix and message must lie
// in one buffer.
Bytes joined(ByteSpan prefix, ByteSpan message) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

}  // namespace

Ed25519Signature DeviceSigningKey::sign(ByteSpan prefix, ByteSpan message) const {
  Pkey key = private_key(seed_);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  HV_CHECK(key && ctx);
  const Bytes msg = joined(prefix, message);
  Ed25519Signature sig;
  // On input len is the buffer's capacity; on return it is the length written.
  size_t len = sig.size();
  HV_CHECK(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  HV_CHECK(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) == 1 && len == 64);
  return sig;
}

// The public key follows from the seed, so the same seed restores the same identity.
DeviceSigningKey e2e_signing_key_from_seed(const Secret32& seed) {
  DeviceSigningKey out;
  out.seed_ = seed;
  Pkey key = private_key(seed);
  size_t len = out.public_key_.size();
  HV_CHECK(key && EVP_PKEY_get_raw_public_key(key.get(), out.public_key_.data(), &len) == 1 && len == 32);
  return out;
}

DeviceSigningKey e2e_signing_key_generate(Random& random) {
  Secret32 seed;
  random.fill(seed.bytes);
  return e2e_signing_key_from_seed(seed);
}

bool ed25519_verify(const Ed25519PublicKey& key, ByteSpan prefix, ByteSpan message, ByteSpan signature) {
  // Must come first: the small-order test below reads R from the start of the signature.
  if (signature.size() != 64) return false;
  // OpenSSL accepts keys and R of small order, with which one signature can
  // pass for many messages or keys.
  if (ed25519_small_order(key.data()) || ed25519_small_order(signature.data())) return false;
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pub || !ctx) return false;
  const Bytes msg = joined(prefix, message);
  // OpenSSL refuses a non-canonical S and checks the encoding of R exactly.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pub.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), msg.data(), msg.size()) == 1;
}

std::string e2e_install_id(const std::filesystem::path& data_dir, Random& random) {
  const std::filesystem::path path = data_dir / kInstallIdFile;
  Bytes install(16);
  auto stored = read_file(path, 16);
  // Only a file of exactly 16 bytes is reused. A missing, unreadable or short one is replaced by
  // fresh random bytes, which changes the id.
  if (stored && stored->size() == 16) {
    install.assign(stored->begin(), stored->end());
  } else {
    random.fill(install);
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    (void)write_file_atomic(path, as_chars(install));  // a failure only costs a new id next start
  }
  uint8_t hash[32];
  // The caller receives a labelled hash, so the stored bytes themselves are not revealed by the
  // id.
  HV_CHECK(crypto::sha256({as_bytes(e2e_labels::kInstallLabel), install}, hash));
  return base64url_encode(ByteSpan(hash, 32));
}

}  // namespace hv::e2e
