// Detached OpenSSH signatures (the SSHSIG format) over messages in memory,
// for Ed25519 keys only: plain "ssh-ed25519" keys and security-key keys of
// type "sk-ssh-ed25519@openssh.com". Verification is strict: canonical
// Base64, strict Ed25519 (small-order points and non-canonical S refused).
// Pure functions; thread-safe; nothing is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace hv::update {

inline constexpr std::string_view kEd25519KeyType = "ssh-ed25519";
inline constexpr std::string_view kSkEd25519KeyType = "sk-ssh-ed25519@openssh.com";

// Why a signature check or key parse failed.
struct SigError {
  enum class Kind { kArmor, kFormat, kNamespace, kUnknownKeyType, kWrongKey, kNoTouch, kBadSignature };
  Kind kind;
  std::string detail;  // kFormat only

  bool operator==(const SigError&) const = default;
};
// "Armor", "Format(\"short u32\")", "WrongKey", ...
std::string sig_error_text(const SigError& e);

struct SshPublicKey {
  Bytes blob;  // the whole key blob; keys are compared by this alone
  std::string key_type;
  Bytes application;  // security keys only
  Bytes key;          // 32 bytes
};

struct SshSignature {
  SshPublicKey public_key;
  std::string name_space;
  Bytes reserved;
  std::string hash_algorithm;
  Bytes signature;  // the inner signature blob
};

// What a successful check reports (both 0 for a plain key).
struct SigCheck {
  uint32_t counter = 0;
  uint8_t flags = 0;
};

Result<SshPublicKey, SigError> ssh_key_blob_parse(ByteSpan blob);
// One public-key line: type, Base64 blob, optional comment.
Result<SshPublicKey, SigError> ssh_pubkey_parse(std::string_view line);
Result<SshSignature, SigError> sshsig_armor_parse(std::string_view armored);
Result<Bytes, SigError> sshsig_signed_data(std::string_view name_space, ByteSpan reserved,
                                           std::string_view hash_algorithm, ByteSpan message);
// The 69 bytes a security key signs.
Bytes sk_signed_data(ByteSpan application, uint8_t flags, uint32_t counter, ByteSpan signed_data);

// Checks `armored` (the text of a ".sig" file) over `message` for the expected
// namespace and trusted key. The signature must be made over an empty reserved
// field whatever the blob's field holds, as OpenSSH signs and checks it.
Result<SigCheck, SigError> sshsig_verify(std::string_view armored, ByteSpan message, std::string_view name_space,
                                         const SshPublicKey& trusted);

// Standard Base64 of a trimmed text: "=" padding required and canonical.
std::optional<Bytes> base64_decode_trimmed(std::string_view text);

}  // namespace hv::update
