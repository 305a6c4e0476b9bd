// Signing fixtures for the tests of signed updates and language packs: a
// throwaway ssh-keygen Ed25519 key (signing through `ssh-keygen -Y sign`) and
// a security-key Ed25519 key whose signatures are built here with libsodium.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "testing/temp_dir.h"

namespace hv::update::testing {

// Writes `text` to `p` with permissions `mode`, making its folders.
void write_text(const std::filesystem::path& p, std::string_view text, mode_t mode = 0644);
// Lower-case hex of the SHA-256 of `bytes`, as update lists give it.
std::string sha256_hex(std::string_view bytes);

// Base64 of `blob` between the armor lines, wrapped at 70 characters.
std::string armor(ByteSpan blob);
// An SSH string: 32-bit big-endian length and the bytes.
void put_string(Bytes& out, ByteSpan bytes);

// Asks `ssh-keygen -Y verify` whether `signature` over `data` is good for the
// key of `public_line` in `name_space`.
bool ssh_keygen_verifies(const std::string& public_line, const std::string& data, const std::string& signature,
                         const std::string& name_space);

class SshKeygenKey {
 public:
  SshKeygenKey();
  const std::string& public_line() const { return public_line_; }
  // Signs with `ssh-keygen -Y sign`; hash "sha512" (its default) or "sha256".
  std::string sign(const std::string& data, const std::string& name_space, const std::string& hash = "sha512");
  // Asks `ssh-keygen -Y verify` about a signature.
  bool ssh_keygen_accepts(const std::string& data, const std::string& signature, const std::string& name_space);

 private:
  hv::testing::TempDir dir_;
  std::filesystem::path key_;
  std::string public_line_;
};

// A plain "ssh-ed25519" key whose signatures are built here, so that a test
// can choose the reserved field the blob carries and the one signed over
// (every signer leaves both empty).
class PlainEd25519Key {
 public:
  PlainEd25519Key();
  std::string public_line() const;
  std::string sign(ByteSpan data, const std::string& name_space, ByteSpan reserved_in_blob,
                   ByteSpan reserved_signed) const;

 private:
  Bytes blob() const;
  uint8_t pk_[32];
  uint8_t sk_[64];
};

class SecurityKey {
 public:
  explicit SecurityKey(std::string application = "ssh:");
  std::string public_line() const;
  Bytes blob() const;
  std::string sign(ByteSpan data, const std::string& name_space, uint8_t flags = 0x01, uint32_t counter = 7,
                   const std::string& hash = "sha512") const;

 private:
  std::string application_;
  uint8_t pk_[32];
  uint8_t sk_[64];
};

}  // namespace hv::update::testing
