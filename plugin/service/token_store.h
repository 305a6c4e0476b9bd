// The plug-in's own sign-in, kept in the system keyring so that the next
// plug-in instance on this computer, in any music host, starts signed in:
// one secret with the target "Halvern Session/device-token" and the user
// "Halvern", holding {"h":handle,"n":name,"t":token,"v":1} written compactly
// (at most 2560 bytes). Serialised texts are wiped after use. Never a plain
// file: without a keyring save gives false and load nothing. [any] thread.
#pragma once

#include <string>

#include "platform/credentials/credential_store.h"

namespace hv::plugin {

struct StoredSignIn {
  std::string token;
  std::string name;
  std::string handle;
  bool operator==(const StoredSignIn&) const = default;
};

inline constexpr const char* kTokenTarget = "Halvern Session/device-token";
inline constexpr const char* kTokenUser = "Halvern";
inline constexpr size_t kMaxTokenBlob = 2560;

// "Secret Service keyring", shown where the sign-in is kept.
std::string tokenStoreName();

// The user's keyring on the Secret Service; one per process.
platform::CredentialStore& systemKeyring();

// Empty fields when nothing usable is stored (absent, not JSON, members of
// other types); "v" is not read.
StoredSignIn loadDeviceToken(platform::CredentialStore& keyring = systemKeyring());
// False when the blob would pass 2560 bytes (nothing is written) or the keyring refused.
bool saveDeviceToken(const StoredSignIn& signIn,
                     platform::CredentialStore& keyring = systemKeyring());
void deleteDeviceToken(platform::CredentialStore& keyring = systemKeyring());

}  // namespace hv::plugin
