// The first 16 bytes of SHA-256 over several parts: the short digests that
// name a handshake, an epoch authenticator or a roster.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "base/check.h"
#include "desktop/e2e/src/sframe_keys.h"
#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {

inline Digest16 sha256_16(std::initializer_list<ByteSpan> parts) {
  uint8_t digest[32];
  HV_CHECK(crypto::sha256(parts, digest));  // can't fail for in-memory input
  Digest16 out;
  std::copy(digest, digest + 16, out.begin());
  return out;
}

}  // namespace hv::e2e
