// The signed update list ("/session/updates/manifest.json" and its ".sig"),
// the checks of a downloaded installer against it, and the checks the setup
// start mode applies to an installer. Pure functions; no files, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/update/sshsig.h"
#include "desktop/update/version.h"

namespace hv::update {

struct FileRef {
  std::string file;
  std::string sha256;
  uint64_t size = 0;
  bool operator==(const FileRef&) const = default;
};

struct Platforms {
  std::optional<FileRef> mac;
  std::optional<FileRef> win;
  bool operator==(const Platforms&) const = default;
};

struct PluginRel {
  std::string version;
  std::optional<FileRef> mac;
  std::optional<FileRef> win;
  bool operator==(const PluginRel&) const = default;
};

struct Manifest {
  std::string product;
  std::string version;
  std::string published;
  std::string notes;
  Platforms app;
  std::optional<PluginRel> plugin;
  std::string expires;
  std::vector<std::string> revoked;
  bool operator==(const Manifest&) const = default;
};

struct VerifiedUpdateList {
  Manifest manifest;
  std::optional<Version> newer;  // none when the offer equals the floor
};

struct UpdateCheckError {
  enum class Kind { kNotConfigured, kSignature, kFormat, kRefused, kBadFile, kExpired };
  Kind kind;
  std::string text;          // kFormat, kBadFile, kExpired (the expiry text), kRefused (offered)
  std::string floor;         // kRefused
  SigError sig{SigError::Kind::kArmor, {}};  // kSignature
};
std::string update_check_error_text(const UpdateCheckError& e);

// The built-in update key: none when the setting is empty, does not parse, or
// is not a security-key Ed25519 key.
std::optional<SshPublicKey> update_trust_key();

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ", or none.
std::optional<int64_t> expiry_parse(std::string_view text);

Result<VerifiedUpdateList, UpdateCheckError> update_list_verify(ByteSpan list, std::string_view signature,
                                                                const std::optional<SshPublicKey>& key,
                                                                const Version& floor, int64_t now);

Status<UpdateCheckError> update_file_verify(ByteSpan bytes, const FileRef& entry, std::string_view signature,
                                            const SshPublicKey& key);

// Checks an installer's own signature with the built-in key (or the given one).
Status<std::string> update_installer_verify(ByteSpan installer, std::string_view signature);
Status<std::string> update_installer_verify(ByteSpan installer, std::string_view signature,
                                            const std::optional<SshPublicKey>& key);

bool installer_name_check(std::string_view name);
std::optional<Version> installer_name_version(std::string_view name);
// Refuses an installer older than the higher of the versions given.
Status<std::string> installer_floor_check(const Version& installer, const std::optional<Version>& a,
                                          const std::optional<Version>& b);

}  // namespace hv::update
