/*
 * Checks texts of the form body.signature, both parts in base64url, against a list of site keys
 * and returns the decoded body. The signature covers the body's encoded text together with a
 * label, so it is checked before the body is decoded. The key list is built first, by site_keys or
 * site_keys_from_hex; the fixed-size decoders at the end serve fields inside the bodies.
 */
#include "desktop/e2e/signed_object.h"

#include <algorithm>

#include "base/encoding.h"
#include "desktop/e2e/src/ed25519_points.h"

namespace hv::e2e {
namespace {

constexpr size_t kMaxSignatureText = 89;

// max_chars only bounds the work; the decoded size decides. Unpadded, 16, 32 and 64 bytes take 22,
// 43 and 86 characters, so the limits of 25, 46 and 89 each leave three to spare.
template <size_t W>
Result<std::array<uint8_t, W>, E2eError> decode_exact(std::string_view text, size_t max_chars) {
  if (text.size() > max_chars) return malformed("base64 too long");
  std::optional<Bytes> bytes = base64url_decode(text);
  if (!bytes) return malformed("base64");
  if (bytes->size() > W) return malformed("base64 too long");
  if (bytes->size() < W) return malformed("base64 length");
  std::array<uint8_t, W> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

// Drops keys that don't decode to a curve point. The result may be empty, and then no signature
// verifies.
SiteKeys site_keys(std::span<const Ed25519PublicKey> raw) {
  SiteKeys out;
  for (const Ed25519PublicKey& key : raw) {
    if (ed25519_point_decodes(key.data())) out.push_back(key);
  }
  return out;
}

// Entries that aren't hex or aren't 32 bytes long are skipped without an error, so the result can
// be shorter than the list.
SiteKeys site_keys_from_hex(std::string_view list) {
  std::vector<Ed25519PublicKey> raw;
  while (!list.empty()) {
    // find gives npos when no comma is left; the minimum turns that into the rest of the list. For
    // "aa,bb" the first round removes three characters, and the second removes the last two and
    // ends the loop.
    const size_t comma = std::min(list.find(','), list.size());
    std::optional<Bytes> key = hex_decode(list.substr(0, comma));
    if (key && key->size() == 32) {
      Ed25519PublicKey k;
      std::copy(key->begin(), key->end(), k.begin());
      raw.push_back(k);
    }
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return site_keys(raw);
}

Result<Bytes, E2eError> signed_body_decode(std::string_view body_text, size_t limit) {
  // Base64 turns 3 bytes into 4 characters: a limit of 3000 allows 4004. This rough bound can let
  // a slightly long body through, so the exact size is checked after decoding.
  if (body_text.size() > 4 * limit / 3 + 4) return malformed("base64 too long");
  std::optional<Bytes> body = base64url_decode(body_text);
  if (!body) return malformed("base64");
  if (body->size() > limit) return malformed("base64 too long");
  return std::move(*body);
}

Result<Bytes, E2eError> signed_object_verify(const SiteKeys& keys, std::string_view label,
                                             std::string_view text, size_t limit) {
  if (text.size() > 2 * limit) return malformed("signed object too long");
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return malformed("signed object");
  const std::string_view body_text = text.substr(0, dot);
  const std::string_view sig_text = text.substr(dot + 1);
  auto sig = decode_exact<64>(sig_text, kMaxSignatureText);
  if (!sig) return sig.error();
  // One matching key is enough, which lets several site keys be valid side by side.
  const bool signed_by_site = std::any_of(keys.begin(), keys.end(), [&](const Ed25519PublicKey& key) {
    return ed25519_verify(key, as_bytes(label), as_bytes(body_text), *sig);
  });
  if (!signed_by_site) return auth_failed("site signature");
  return signed_body_decode(body_text, limit);
}

Result<std::array<uint8_t, 16>, E2eError> base64url_decode_16(std::string_view text) {
  return decode_exact<16>(text, 25);
}

Result<std::array<uint8_t, 32>, E2eError> base64url_decode_32(std::string_view text) {
  return decode_exact<32>(text, 46);
}

}  // namespace hv::e2e
