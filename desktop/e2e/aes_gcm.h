// AesGcmKey: one AES-128-GCM key, expanded once and reused for every frame or
// line sealed or opened with it. The key schedule lives inside the crypto
// library's context and is wiped when the object is destroyed. Not thread-safe:
// one owner at a time (the room's lock, or one watch connection).
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

struct evp_cipher_ctx_st;

namespace hv::e2e {

class AesGcmKey {
 public:
  AesGcmKey() = default;
  ~AesGcmKey();
  AesGcmKey(AesGcmKey&& other) noexcept;
  AesGcmKey& operator=(AesGcmKey&& other) noexcept;
  AesGcmKey(const AesGcmKey&) = delete;
  AesGcmKey& operator=(const AesGcmKey&) = delete;

  // Builds the key from 16 bytes; nullopt when the bytes are not 16 long or the
  // library refuses.
  static std::optional<AesGcmKey> create(ByteSpan key);

  // Seals `plain` with the associated data aad_a || aad_b; writes the
  // ciphertext (plain.size() bytes) and then the 16-byte tag to `out`. `out`
  // may equal plain.data(). False when the library fails.
  bool seal(const uint8_t nonce[12], ByteSpan aad_a, ByteSpan aad_b, ByteSpan plain,
            uint8_t* out) noexcept;
  // Opens ciphertext-and-tag into `out` (sealed.size() - 16 bytes). False on a
  // wrong tag (checked in constant time by the library) or a short input; `out`
  // is then zeroed.
  bool open(const uint8_t nonce[12], ByteSpan aad_a, ByteSpan aad_b, ByteSpan sealed,
            uint8_t* out) noexcept;

 private:
  explicit AesGcmKey(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
  evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace hv::e2e
