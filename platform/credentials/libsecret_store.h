// The credential store on the Secret Service (gnome-keyring and the like)
// through libsecret: each entry is one binary secret in the default
// collection, found by its target name (attribute "target" of the schema
// "app.halvern.session.Credential") and labelled with the target and the user
// name. Without a session bus or a running service every call fails
// (read gives none, write false); nothing falls back to a file. [any]
#pragma once

#include "platform/credentials/credential_store.h"

namespace hv::platform {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  std::optional<SecretBytes> read(std::string_view target) override;
  bool write(std::string_view target, std::string_view user, ByteSpan blob) override;
  bool remove(std::string_view target) override;
};

}  // namespace hv::platform
