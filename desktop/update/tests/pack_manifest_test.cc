/*
 * Tests the signed manifest of a pack and the files it lists. Manifests are built as JSON text,
 * signed with the fixture's key and checked against that same key, so a case can alter one value
 * and compare the exact error. The path rule and the digest check of files on disk are tested
 * directly, without a signature.
 */
#include "desktop/update/pack_manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/update/build_settings.h"
#include "testing/update/sig_fixtures.h"
#include "testing/temp_dir.h"

namespace hv::update {
namespace {

using testing::SecurityKey;

const std::string kDigest(64, 'a');
const Version kApp{0, 4, 12};

// The defaults pass: version 3 is above the installed 2, and min_app 0.4.0 is below kApp. Values
// go in unescaped, so they must not contain quotes.
std::string manifest(const std::string& files, uint32_t version = 3, const std::string& min_app = "0.4.0",
                     const std::string& pack = "translate-en-ru") {
  return R"({"pack":")" + pack + R"(","version":)" + std::to_string(version) + R"(,"min_app":")" + min_app +
         R"(","files":[)" + files + "]}";
}
// The digest only has the right form. Verifying a manifest opens no pack file, so it need not
// match any content.
std::string file(const std::string& path, uint64_t size = 10, const std::string& sha = kDigest) {
  return R"({"path":")" + path + R"(","sha256":")" + sha + R"(","size":)" + std::to_string(size) +
         R"(,"licence":"MIT"})";
}

class PackManifestTest : public ::testing::Test {
 protected:
  // Signs whatever JSON it is given, so a failure comes from the content and not from the
  // signature.
  Result<PackManifest, UpdateError> verify(const std::string& json, uint32_t have = 2) {
    const std::string sig = key_.sign(as_bytes(json), std::string(pack_namespace()));
    return pack_manifest_verify(as_bytes(json), sig, trusted_, have, kApp);
  }
  SecurityKey key_;
  // Must stay below key_: members are initialised in the order of declaration, and this one reads
  // the key's public line.
  std::optional<SshPublicKey> trusted_ = security_key_from_setting(key_.public_line());
};

TEST_F(PackManifestTest, AcceptsAValidManifest) {
  auto m = verify(manifest(file("asr/encoder.int8.onnx") + "," + file("tokens.txt", 5)));
  ASSERT_TRUE(m) << update_error_text(m.error());
  EXPECT_EQ(m->pack, "translate-en-ru");
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[1], (PackFile{"tokens.txt", kDigest, 5, "MIT"}));
  EXPECT_EQ(m->licences_text, "");
}

TEST_F(PackManifestTest, RefusesInCheckOrder) {
  using K = UpdateError::Kind;
  // An equal version already counts as a rollback: 3 is offered while 3 is installed. An empty
  // file list and a total above the limit share the text "size".
  const struct { const char* name; std::string json; uint32_t have; UpdateError want; } kCases[] = {
      {"rollback", manifest(file("a.onnx"), 3), 3, {K::kRollback, "", 3, 3}},
      {"pack name upper case", manifest(file("a.onnx"), 3, "0.4.0", "Pack"), 2, {K::kFormat, "pack name"}},
      {"pack name 41", manifest(file("a.onnx"), 3, "0.4.0", std::string(41, 'a')), 2, {K::kFormat, "pack name"}},
      {"min_app with v", manifest(file("a.onnx"), 3, "v0.4.0"), 2, {K::kFormat, "min_app"}},
      {"newer app needed", manifest(file("a.onnx"), 3, "0.5.0"), 2, {K::kNeedsNewerApp, "0.5.0"}},
      {"duplicate path", manifest(file("a.onnx") + "," + file("a.onnx")), 2, {K::kBadFile, "a.onnx"}},
      {"upper-case digest", manifest(file("a.onnx", 1, std::string(64, 'A'))), 2, {K::kBadFile, "a.onnx"}},
      {"size 0", manifest(file("a.onnx", 0)), 2, {K::kBadFile, "a.onnx"}},
      {"no files", manifest(""), 2, {K::kFormat, "size"}},
      {"over 2 GiB", manifest(file("a.onnx", 2147483648ull) + "," + file("b.onnx", 1)), 2, {K::kFormat, "size"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = verify(c.json, c.have);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << update_error_text(r.error());
  }
  // 2147483647 + 1 is exactly 2 GiB and passes; the table's last case is one byte more. Likewise a
  // min_app equal to the running version passes below.
  EXPECT_TRUE(verify(manifest(file("a.onnx", 2147483647ull) + "," + file("b.onnx", 1))));
  EXPECT_TRUE(verify(manifest(file("a.onnx"), 3, "0.4.12")));
}

TEST_F(PackManifestTest, KeySignatureAndJsonFaults) {
  const std::string good = manifest(file("a.onnx"));
  // Neither the JSON nor the signature is valid here, yet the missing key is what gets reported,
  // so it is checked first.
  EXPECT_EQ(pack_manifest_verify(as_bytes("not json"), "", std::nullopt, 0, kApp).error().kind,
            UpdateError::Kind::kNotConfigured);
  EXPECT_FALSE(pack_trust_key());  // this build has no pack key
  // The trusted key signed these very bytes, but for another namespace, and that alone is enough
  // to refuse them.
  auto bad_sig = pack_manifest_verify(as_bytes(good), key_.sign(as_bytes(good), "halvern-updat"), trusted_, 0, kApp);
  EXPECT_EQ(update_error_text(bad_sig.error()), "Signature(\"Namespace\")");

  const struct { const char* name; std::string json; std::string want; } kCases[] = {
      {"missing pack", R"({"version":1,"min_app":"0.1.0","files":[]})", "missing field `pack` at line 1 column 42"},
      {"duplicate key", "{\"pack\":\"a\",\n\"pack\":\"b\"}", "duplicate field `pack` at line 2 column "},
      {"trailing text", manifest(file("a.onnx")) + " x", "trailing characters at line 1 column "},
      {"missing licence", R"({"pack":"a","version":3,"min_app":"0.1.0","files":[{"path":"a.onnx","sha256":"x","size":1}]})",
       "missing field `licence`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = verify(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateError::Kind::kFormat);
    // Only the start is compared, so a case may leave the column open.
    EXPECT_EQ(r.error().text.substr(0, c.want.size()), c.want);
  }
  UpdateError quoted{UpdateError::Kind::kSignature, "Format(\"x\")\t\x01"};
  EXPECT_EQ(update_error_text(quoted), R"(Signature("Format(\"x\")\t\u{1}"))");
}

TEST(PackPathTest, Rule) {
  for (const char* ok : {"a.onnx", "asr/model.v2.int8.onnx", "tokens.txt", "x.spm", "pack.json", "A_b-c/d.e.txt"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(pack_path_ok(ok));
  }
  // Absolute paths, dot segments, backslashes and drive prefixes are refused because the path is
  // later looked up below the pack's folder. The extension must be a known one in lower case.
  for (const char* bad : {"", "/a.onnx", "a/../b.onnx", "./a.onnx", "a//b.onnx", "a/", "a\\b.onnx", "c:a.onnx",
                          "a b.onnx", "noext", "a.ONNX", "a.bin", "é.onnx"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pack_path_ok(bad));
  }
  // The limit is 200 characters with the extension: 195 + 5 passes, 196 + 5 does not.
  EXPECT_TRUE(pack_path_ok(std::string(195, 'a') + ".onnx"));
  EXPECT_FALSE(pack_path_ok(std::string(196, 'a') + ".onnx"));
}

TEST(PackFilesTest, ChecksDigestAndLength) {
  hv::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "asr");
  std::ofstream(dir.path() / "asr" / "m.onnx") << "abc";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto digest = pack_file_sha256(dir.path() / "asr" / "m.onnx");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, abc);
  EXPECT_EQ(digest->size, 3u);

  PackManifest m{"p", 1, "0.1.0", {{"asr/m.onnx", abc, 3, ""}}, ""};
  EXPECT_TRUE(pack_files_check(dir.path(), m));
  // The digest still matches, so this failure comes from the length alone; the next case has the
  // right length and a wrong digest.
  m.files[0].size = 4;
  EXPECT_EQ(pack_files_check(dir.path(), m).error(), (UpdateError{UpdateError::Kind::kBadFile, "asr/m.onnx"}));
  m.files[0] = {"asr/m.onnx", std::string(64, '0'), 3, ""};
  EXPECT_FALSE(pack_files_check(dir.path(), m));
  // A file that is not there is reported by its manifest path, like one with wrong content.
  m.files[0] = {"missing.onnx", abc, 3, ""};
  EXPECT_EQ(pack_files_check(dir.path(), m).error().text, "missing.onnx");
}

}  // namespace
}  // namespace hv::update
