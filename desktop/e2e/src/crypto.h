// Small wrappers over the crypto library for the end-to-end library's own use:
// HKDF (RFC 5869) with SHA-256, HMAC-SHA256 and SHA-256 over several parts, and
// constant-time comparison. Each takes fixed output buffers; none allocates on
// the caller's side.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/bytes.h"

namespace hv::e2e::crypto {

// HKDF-Expand with `prk` used directly as the pseudorandom key.
bool hkdf_expand(ByteSpan prk, std::initializer_list<ByteSpan> info, MutableByteSpan out);
// HKDF-Extract: out (32 bytes) = HMAC-SHA256(salt, ikm); an empty salt means 32 zero bytes.
bool hkdf_extract(ByteSpan salt, ByteSpan ikm, uint8_t out[32]);
bool hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> parts, uint8_t out[32]);
bool sha256(std::initializer_list<ByteSpan> parts, uint8_t out[32]);
// Looks at every byte; false for different lengths.
bool ct_equal(ByteSpan a, ByteSpan b) noexcept;

}  // namespace hv::e2e::crypto
