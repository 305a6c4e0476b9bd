// Records the service signs: the SignedObject envelope (the record's JSON in
// base64url, ".", an Ed25519 signature in base64url over a signing label and
// the body text), the service's verification keys, and the strict
// fixed-length base64url decoders the record checks share. Pure functions;
// no clock is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/src/e2e_error.h"

namespace hv::e2e {

// The service's Ed25519 verification keys, tried in order.
using SiteKeys = std::vector<Ed25519PublicKey>;

// Decoded body limits of the three record kinds.
inline constexpr size_t kTicketMaxBody = 1024;
inline constexpr size_t kStatementMaxBody = 2048;
inline constexpr size_t kKeyLogMaxBody = 512;

// The keys that decode as Ed25519 points, in the given order; the others are
// skipped without a message.
SiteKeys site_keys(std::span<const Ed25519PublicKey> raw);
// The build's service keys: HV_E2E_SERVICE_KEYS, 32-byte keys in hex
// separated by commas (empty by default: no record verifies).
std::string_view e2e_service_keys_setting();
// Keys from such a list; entries that are not 64 hex digits or don't decode
// are skipped.
SiteKeys site_keys_from_hex(std::string_view list);

// Checks the envelope (lengths, signature by one of `keys` over `label` and
// the body text) and returns the decoded body of at most `limit` bytes.
// Errors, all malformed but the authentication "site signature": "signed
// object too long", "signed object", "base64 too long", "base64", "base64 length".
Result<Bytes, E2eError> signed_object_verify(const SiteKeys& keys, std::string_view label,
                                             std::string_view text, size_t limit);
// The body text's bytes: "base64 too long" or "base64".
Result<Bytes, E2eError> signed_body_decode(std::string_view body_text, size_t limit);

// Exactly 16 (at most 25 characters) or 32 bytes (at most 46 characters):
// "base64 too long", "base64" or "base64 length".
Result<std::array<uint8_t, 16>, E2eError> base64url_decode_16(std::string_view text);
Result<std::array<uint8_t, 32>, E2eError> base64url_decode_32(std::string_view text);

}  // namespace hv::e2e
