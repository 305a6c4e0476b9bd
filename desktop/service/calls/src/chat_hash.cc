/*
 * Computes a SHA-256 over bytes fed in pieces: chat_hash_update adds them in order and
 * chat_hash_finish gives the hex text, 64 characters for the 32 bytes.
 */
#include "desktop/service/calls/chat_hash.h"

#include <openssl/evp.h>

#include "base/check.h"
#include "base/encoding.h"

namespace hv::service {

struct ChatHashState::Impl {
  Impl() : ctx(EVP_MD_CTX_new()) {
    HV_CHECK(ctx != nullptr);
    HV_CHECK(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1);
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx;
};

ChatHashState::ChatHashState() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs that to delete it. A moved-from
// state holds no Impl and must not be passed to update or finish.
ChatHashState::~ChatHashState() = default;
ChatHashState::ChatHashState(ChatHashState&&) noexcept = default;
ChatHashState& ChatHashState::operator=(ChatHashState&&) noexcept = default;

void chat_hash_update(ChatHashState& state, ByteSpan bytes) {
  HV_CHECK(EVP_DigestUpdate(state.impl_->ctx, bytes.data(), bytes.size()) == 1);
}

std::string chat_hash_finish(ChatHashState& state) {
  unsigned char digest[32];
  unsigned int len = 0;
  HV_CHECK(EVP_DigestFinal_ex(state.impl_->ctx, digest, &len) == 1 && len == sizeof digest);
  // Started afresh, so the same state can hash the next input.
  HV_CHECK(EVP_DigestInit_ex(state.impl_->ctx, EVP_sha256(), nullptr) == 1);
  return hex_encode(ByteSpan(digest, sizeof digest));  // lower case
}

}  // namespace hv::service
