// The program's entries in the credential store: the device token of the
// signed-in account ("device-token-local"), the end-to-end device key
// ("e2e-device-key", e2e_hooks.h), and the older per-user token entry of
// earlier builds, which is only read, moved and deleted. Plus two values
// that belong to the signed-in device: the account key and the device name.
//
// Threads: [any]; credential calls block briefly and take no lock of App.
// No credential failure is shown to the user or stops the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secure_wipe.h"
#include "desktop/shell/records/device_token_record.h"
#include "platform/credentials/credential_store.h"

namespace hv::shell {

inline constexpr std::string_view kDeviceTokenEntry = "device-token-local";
inline constexpr std::string_view kE2eDeviceKeyEntry = "e2e-device-key";
inline constexpr std::string_view kCredentialUser = "Halvern Session";
// The older per-user entry: its own target and user names, the text as UTF-16LE.
inline constexpr std::string_view kOldTokenTarget = "device-token.app.halvern.session.app";
inline constexpr std::string_view kOldTokenUser = "device-token";

// "app.halvern.session.app/" followed by the entry name.
std::string credential_target(std::string_view entry);

// The entry's bytes, or none when it is absent or cannot be read.
std::optional<SecretBytes> cred_read(platform::CredentialStore& store, std::string_view entry);
// Writes the entry from a private copy of `bytes`, wiped as soon as the store has it.
bool cred_write(platform::CredentialStore& store, std::string_view entry, ByteSpan bytes);
void cred_delete_device_token(platform::CredentialStore& store);

// Writes the record as "device-token-local"; then deletes the older entry.
// A failed write logs "local-machine credential write failed" and keeps it.
void device_token_store(platform::CredentialStore& store, const DeviceTokenRecord& record);
// Deletes both token entries; failures are ignored.
void device_token_delete(platform::CredentialStore& store);
// The stored record: "device-token-local" when present (none unless it is
// UTF-8 and parses); else the older entry, moved into "device-token-local"
// (and deleted there once the move is written; logged). Read bytes are wiped.
std::optional<DeviceTokenRecord> device_token_load(platform::CredentialStore& store);

// 16 lower-case hex digits: the first 8 bytes of SHA-256("halvern-acct|" +
// the handle, or the name when the handle is empty, in full Unicode lower case).
std::string account_key(const DeviceTokenRecord& record);

// This computer's name for pairing: "COMPUTERNAME", else "HOSTNAME", else
// the host name, without control characters, at most 60 characters;
// "Computer" when that leaves nothing.
std::string host_display_name();
// The same rule over given values (nullopt: not set, or not valid UTF-8).
std::string host_display_name_from(const std::optional<std::string>& computer_name,
                                   const std::optional<std::string>& host_name,
                                   const std::optional<std::string>& system_host_name);

}  // namespace hv::shell
