/*
 * Checks the rule for paths inside a pack on plain strings, then hashes files written to a
 * temporary folder and compares them with SHA-256 sums given in the tests.
 */
#include "voice-translate/src/model_files.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::vt {
namespace {

TEST(ModelFilesTest, PackPathRule) {
  // Dots matter just when they fill a whole segment: "..a/b." passes, while "a/./b" and "a/../b"
  // do not.
  const struct {
    const char* path;
    bool ok;
  } kCases[] = {
      {"asr/parakeet", true}, {"vad/silero_vad.onnx", true}, {"a", true}, {"..a/b.", true},
      {"", false}, {"/abs", false}, {"a/", false}, {"a//b", false}, {".", false}, {"a/./b", false},
      {"a/../b", false}, {"..", false}, {"c:/x", false}, {"a\\b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_pack_relative_path(c.path), c.ok);
  }
}

TEST(ModelFilesTest, ChecksFilesAgainstTheManifest) {
  hv::testing::TempDir dir;
  const std::string pack = (dir.path() / "Пакет").string();  // a non-ASCII folder is opened unchanged
  std::filesystem::create_directories(pack + "/m");
  ASSERT_TRUE(write_file_atomic(pack + "/m/empty", ""));
  ASSERT_TRUE(write_file_atomic(pack + "/m/abc", "abc"));
  const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_file(pack + "/m/abc"), kAbc);
  // A file that does not exist gives an empty string.
  EXPECT_EQ(sha256_file(pack + "/m/none"), "");

  std::string upper = kAbc;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // Sums are compared case-sensitively, so the upper-case one fails although it stands for the
  // same bytes. "m/none" is listed but not on disk, which counts as a checksum failure; kMissing
  // is for paths the manifest lacks.
  LoadManifest manifest = {{"m/empty", kEmpty}, {"m/abc", upper}, {"m/none", kEmpty}};
  EXPECT_EQ(check_model_file(manifest, pack, "m/empty"), FileCheck::kOk);
  EXPECT_EQ(check_model_file(manifest, pack, "m/abc"), FileCheck::kChecksum);
  EXPECT_EQ(check_model_file(manifest, pack, "m/none"), FileCheck::kChecksum);
  EXPECT_EQ(check_model_file(manifest, pack, "m/other"), FileCheck::kMissing);
}

TEST(ModelFilesTest, HashesAcrossReadBlocks) {
  hv::testing::TempDir dir;
  const std::string path = (dir.path() / "big").string();
  // One byte over 1 MiB, so a hash that stopped at that size would differ.
  ASSERT_TRUE(write_file_atomic(path, std::string((1 << 20) + 1, 'a')));
  EXPECT_EQ(sha256_file(path), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");
}

}  // namespace
}  // namespace hv::vt
