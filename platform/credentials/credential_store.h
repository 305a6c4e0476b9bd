// The credential store port: small secret entries kept by the operating
// system, each named by a target text and holding a blob of bytes with a user
// name. Two back ends: the Secret Service through libsecret (the user's
// keyring, libsecret_store.h) and an in-memory store that can be told to fail
// (memory_credential_store.h). No back end ever keeps an entry in a file of
// its own.
//
// Threads: [any]; calls may block on the store's service for a moment.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secure_wipe.h"

namespace hv::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's blob (empty for an empty blob), or none when the entry is
  // absent or cannot be read for any reason.
  virtual std::optional<SecretBytes> read(std::string_view target) = 0;
  // Creates or replaces the entry; false when the store refused or cannot be reached.
  virtual bool write(std::string_view target, std::string_view user, ByteSpan blob) = 0;
  // Deletes the entry; false when it was absent or the store failed.
  virtual bool remove(std::string_view target) = 0;
};

}  // namespace hv::platform
