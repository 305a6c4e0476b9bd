/*
 * Checks where packs and their floors are kept, how a floor is read from damaged files, and when
 * the check of an installed pack may be answered from memory. Packs are written straight to disk
 * here, signed with the host's own key, without any download. A check that succeeds is remembered
 * for the life of the app object, so a test that wants the disk read again uses a new one.
 */
#include "desktop/translate/pack_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/update/build_settings.h"
#include "testing/update/sig_fixtures.h"
#include "desktop/translate/tests/tr_test_host.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

// A host trusting its own pack key.
struct PackHost : trtest::TrTestHost {
  PackHost() { pack_key_line = key.public_line(); }
  update::testing::SecurityKey key;
};

void write(const fs::path& path, const std::string& text) {
  // Creates the folders above the file first, since a file stream does not. The temporary stream
  // closes at the end of its statement, so the next step can read the whole file.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A pack of one file, signed by the host's key (or not).
void install_pack(PackHost& host, TranslateApp& app, uint32_t version, bool good_signature = true) {
  const std::string model = "model bytes";
  const fs::path pack = packs_dir(app);
  write(pack / "vad" / "silero_vad.onnx", model);
  // Hashes the file on disk, so the model has to be written before the manifest is put together.
  const std::string sha = update::pack_file_sha256(pack / "vad" / "silero_vad.onnx")->sha256;
  const std::string json = R"({"pack":"translate-en-ru","version":)" + std::to_string(version) +
                           R"(,"min_app":"0.4.0","files":[{"path":"vad/silero_vad.onnx","sha256":")" + sha +
                           R"(","size":)" + std::to_string(model.size()) + R"(,"licence":"MIT"}]})";
  write(pack / "pack.json", json);
  // For a bad signature the manifest plus one space is signed, so the key is right but the signed
  // bytes differ from pack.json.
  write(pack / "pack.json.sig",
        host.key.sign(as_bytes(good_signature ? json : json + " "), std::string(update::pack_namespace())));
}

TEST(PackStore, FoldersAndFloor) {
  PackHost host;
  TranslateApp app(host);
  EXPECT_EQ(packs_dir(app), host.dir.path() / "local" / "packs" / "translate-en-ru");
  // Staging and backup lie beside the pack folder, where a rename can swap them, while the floors
  // are kept under the data folder.
  EXPECT_EQ(pack_staging_dir(app), host.dir.path() / "local" / "packs" / "translate-en-ru.part");
  EXPECT_EQ(pack_backup_dir(app), host.dir.path() / "local" / "packs" / "translate-en-ru.old");
  EXPECT_EQ(pack_floors_path(app), host.dir.path() / "data" / "packs" / "floors.json");

  // Only a whole number that is not negative, under this pack's name, counts as a floor. Anything
  // else reads as 0, like a missing file.
  const struct {
    const char* text;
    uint32_t want;
  } cases[] = {
      {nullptr, 0},
      {"not json", 0},
      {"[3]", 0},
      {R"({"translate-en-ru":"3"})", 0},
      {R"({"translate-en-ru":-3})", 0},
      {R"({"translate-en-ru":3.5})", 0},
      {R"({"other":4})", 0},
      {R"({"translate-en-ru":3,"other":4})", 3},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so the null case really finds none.
    fs::remove(pack_floors_path(app));
    if (c.text) write(pack_floors_path(app), c.text);
    EXPECT_EQ(pack_floor_get(app), c.want) << (c.text ? c.text : "no file");
  }
  pack_floor_set(app, 7);
  std::ifstream in(pack_floors_path(app));
  // The last case left an entry for `other`, and it is gone: setting a floor writes the file anew
  // with this pack alone.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"translate-en-ru":7})");
  EXPECT_EQ(pack_floor_get(app), 7u);
}

TEST(PackStore, CheckHonoursTheFloorAndIsRemembered) {
  struct Case {
    const char* name;
    uint32_t version, floor;
    bool good_signature, found;
  };
  // A version equal to the floor passes here, while an install must be above it. Otherwise a pack
  // would be rejected as soon as its own install had raised the floor.
  const Case cases[] = {
      {"at the floor", 3, 3, true, true},
      {"below the floor", 2, 3, true, false},
      {"no floor", 1, 0, true, true},
      {"bad signature", 3, 0, false, false},
  };
  for (const auto& c : cases) {
    PackHost host;
    TranslateApp app(host);
    pack_floor_set(app, c.floor);
    install_pack(host, app, c.version, c.good_signature);
    EXPECT_EQ(pack_version_check(app).has_value(), c.found) << c.name;
    // A check that found the files is served from memory, whatever the folder holds now.
    fs::remove_all(packs_dir(app));
    // For the cases not found, the answer stays empty because the folder is now gone too.
    EXPECT_EQ(pack_version_check(app).has_value(), c.found) << c.name;
  }
}

TEST(PackStore, FreshComputerLooksAgainEveryTime) {
  PackHost host;
  TranslateApp app(host);
  EXPECT_FALSE(pack_version_check(app));
  // A miss is not remembered, so a pack installed later is found without a restart.
  EXPECT_FALSE(app.pack.get().checked);
  install_pack(host, app, 1);
  auto found = pack_version_check(app);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, 1u);
  // A file that no longer matches its digest makes the pack absent.
  PackHost other;
  TranslateApp app2(other);
  install_pack(other, app2, 1);
  // As long as the original text, 11 bytes, so the size still matches and the digest has to catch
  // the change.
  write(packs_dir(app2) / "vad" / "silero_vad.onnx", "changed!!!!");
  EXPECT_FALSE(pack_version_check(app2));
}

}  // namespace
}  // namespace hv::translate
