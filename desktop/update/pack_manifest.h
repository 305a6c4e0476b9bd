// The content-pack manifest "pack.json" and its checks: the signed manifest,
// the path rule of its files, and the check of an installed pack's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/update/sshsig.h"
#include "desktop/update/version.h"

namespace hv::update {

struct PackFile {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  std::string licence;
  bool operator==(const PackFile&) const = default;
};

struct PackManifest {
  std::string pack;
  uint32_t version = 0;
  std::string min_app;
  std::vector<PackFile> files;
  std::string licences_text;
  bool operator==(const PackManifest&) const = default;
};

struct UpdateError {
  enum class Kind { kNotConfigured, kSignature, kFormat, kRollback, kNeedsNewerApp, kBadFile };
  Kind kind;
  std::string text;  // kSignature, kFormat, kNeedsNewerApp, kBadFile
  uint32_t have = 0, offered = 0;  // kRollback
  bool operator==(const UpdateError&) const = default;
};
// "NotConfigured", "Format(\"size\")", "Rollback { have: 3, offered: 3 }", ...
std::string update_error_text(const UpdateError& e);

// The built-in pack key, parsed on every call; none when the setting is empty,
// does not parse, or is not a security-key Ed25519 key.
std::optional<SshPublicKey> pack_trust_key();
// The same rule for a given key line.
std::optional<SshPublicKey> security_key_from_setting(std::string_view line);

bool pack_path_ok(std::string_view path);

// Reads the manifest's JSON; the error is the reader's message with its position.
Result<PackManifest, std::string> pack_from_json(ByteSpan bytes);

// Checks a stored or downloaded manifest: key, signature, JSON, pack name,
// version above `have`, min_app against the running program, file entries, size.
Result<PackManifest, UpdateError> pack_manifest_verify(ByteSpan manifest, std::string_view signature,
                                                       const std::optional<SshPublicKey>& key, uint32_t have,
                                                       const Version& app_version);

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
};
// Streams the file through one 1 MiB buffer. Fails with the file error's text.
Result<FileDigest, std::string> pack_file_sha256(const std::filesystem::path& path);

// Every listed file must exist with its digest and size; the first that does
// not gives BadFile with its path.
Status<UpdateError> pack_files_check(const std::filesystem::path& folder, const PackManifest& manifest);

}  // namespace hv::update
