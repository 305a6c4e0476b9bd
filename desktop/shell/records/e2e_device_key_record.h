// This computer's end-to-end identity (a 32-byte Ed25519 seed and a 16-byte
// device id) and its stored form in the credential entry: the compact JSON
// object {"d": device id, "s": seed}, both in unpadded URL-safe Base64 (22
// and 43 characters). The seed is a secret: it lives in wiping storage and
// callers wipe the texts that carry it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/e2e/secret.h"

namespace hv::shell {

struct E2eDeviceKey {
  e2e::Secret32 seed;
  std::array<uint8_t, 16> device_id{};
  bool operator==(const E2eDeviceKey&) const = default;
};

// The key of a stored form: an object whose "s" decodes to exactly 32 bytes
// and "d" to exactly 16 (padding refused); none for anything else.
std::optional<E2eDeviceKey> e2e_device_key_parse(std::string_view text);
std::string e2e_device_key_stored_form(const E2eDeviceKey& key);

}  // namespace hv::shell
