/*
 * Checks the install id kept on disk and the device's Ed25519 signing key. The id is a hash over
 * 16 random bytes in a file: it stays the same while the file has that length and changes when the
 * bytes are drawn again. The key can be rebuilt from its seed, and a signature holds only under
 * the same key and context.
 */
#include "desktop/e2e/device_identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::e2e {
namespace {

// Hands out 0, 1, 2, ... so that fresh bytes are predictable and differ per call.
class CountingRandom : public Random {
 public:
  void fill(MutableByteSpan out) override {
    for (uint8_t& b : out) b = next_++;
  }
  uint8_t next_ = 0;
};

void write_bytes(const std::filesystem::path& p, size_t len) {
  std::ofstream(p, std::ios::binary) << std::string(len, 'x');
}

TEST(InstallIdTest, CreatesKeepsAndReplaces) {
  hv::testing::TempDir dir;
  // Neither folder exists yet, so the first call has to create both.
  const auto data = dir.path() / "nested" / "data";
  CountingRandom random;
  const std::string id = e2e_install_id(data, random);
  // SHA-256 of the install label and the bytes 00..0f, base64url.
  EXPECT_EQ(id, "9LvXxf385WFGh-TbS_qeZ7vef4YxbX0soHjZ-16RpnU");
  EXPECT_EQ(std::filesystem::file_size(data / kInstallIdFile), 16u);
  // The random source has moved on to 0x10 by now, so the same id can only come from the stored
  // bytes.
  EXPECT_EQ(e2e_install_id(data, random), id);

  for (size_t len : {15u, 17u, 0u}) {
    SCOPED_TRACE(len);
    write_bytes(data / kInstallIdFile, len);
    const std::string fresh = e2e_install_id(data, random);
    EXPECT_NE(fresh, id);
    // A SHA-256 hash is 32 bytes: 256 bits at 6 bits a character make 43 characters without
    // padding.
    EXPECT_EQ(fresh.size(), 43u);
    EXPECT_EQ(std::filesystem::file_size(data / kInstallIdFile), 16u);
  }
}

TEST(InstallIdTest, UnwritableFolderStillGivesAnId) {
  hv::testing::TempDir dir;
  write_bytes(dir.path() / "file", 1);
  const auto data = dir.path() / "file" / "data";  // a folder under a file can't exist
  CountingRandom random;
  const std::string first = e2e_install_id(data, random);
  const std::string second = e2e_install_id(data, random);
  EXPECT_EQ(first.size(), 43u);
  // Nothing could be stored, so each call draws new bytes and the id lasts for that call only.
  EXPECT_NE(first, second);
  for (char c : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
}

TEST(SigningKeyTest, SeedRebuildsTheKeyAndSignaturesVerify) {
  CountingRandom random;
  const DeviceSigningKey key = e2e_signing_key_generate(random);
  const DeviceSigningKey again = e2e_signing_key_from_seed(key.seed());
  EXPECT_EQ(again.public_key(), key.public_key());

  const Bytes msg = {1, 2, 3};
  const Ed25519Signature sig = key.sign(as_bytes("ctx"), msg);
  EXPECT_TRUE(ed25519_verify(key.public_key(), as_bytes("ctx"), msg, sig));
  EXPECT_FALSE(ed25519_verify(key.public_key(), as_bytes("ctX"), msg, sig));
  Ed25519Signature bad = sig;
  bad[63] ^= 0x10;  // S no longer canonical or no longer right
  EXPECT_FALSE(ed25519_verify(key.public_key(), as_bytes("ctx"), msg, bad));
  // The source has moved on since the first key, so this is a different key.
  EXPECT_FALSE(ed25519_verify(e2e_signing_key_generate(random).public_key(), as_bytes("ctx"), msg, sig));
}

}  // namespace
}  // namespace hv::e2e
