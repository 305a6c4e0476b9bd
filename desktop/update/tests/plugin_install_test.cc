/*
 * Exercises the copying of plug-in bundles from the managed installation to the system plug-in
 * folder, and the command that has this done through an elevator. install_plugin_mode answers with
 * an exit code: 0 for success, 1 for a failed copy, 2 for an installation that isn't managed and 3
 * for a bundle in use. cmd_install_plugin turns that code into the text shown. The tests use real
 * files and swap layout.rename for a function that fails on chosen paths. The last test covers the
 * tree copy and removal helpers alone, above all their handling of links.
 */
#include "desktop/update/plugin_install.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "desktop/update/src/file_tree.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/tests/install_fixture.h"
#include "testing/log_capture.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeElevator;
using testing::InstallFixture;
using testing::read_text;
using testing::write_text;

// source() is where bundles are shipped, vst3() and clap() are where they must end up. bundle()
// writes one file deep inside a bundle, and its content later tells which copy is in place.
class PluginInstallTest : public ::testing::Test {
 protected:
  fs::path source() const { return fx_.layout.managed_dir / kPluginFolderName; }
  fs::path vst3() const { return fx_.layout.system_plugin_root / "vst3" / kVst3BundleName; }
  fs::path clap() const { return fx_.layout.system_plugin_root / "clap" / kClapBundleName; }
  void bundle(const fs::path& at, const std::string& content) { write_text(at / "Contents" / "x86_64-linux" / "p.so", content); }
  std::string bundle_content(const fs::path& at) { return read_text(at / "Contents" / "x86_64-linux" / "p.so"); }

  InstallFixture fx_;
};

TEST_F(PluginInstallTest, InstallsTheBundlesFound) {
  // Only a VST3 bundle is shipped. The absent CLAP bundle is skipped and doesn't turn the exit
  // code into a failure.
  bundle(source() / kVst3BundleName, "new vst3");
  EXPECT_EQ(install_plugin_mode(fx_.layout), 0);
  EXPECT_EQ(bundle_content(vst3()), "new vst3");
  EXPECT_FALSE(fs::exists(clap())) << "no CLAP bundle was shipped";

  // A bundle one level deeper is found; an existing bundle is replaced whole.
  write_text(vst3() / "stale", "old");
  bundle(source() / "linux" / kClapBundleName, "clap");
  EXPECT_EQ(install_plugin_mode(fx_.layout), 0);
  EXPECT_EQ(bundle_content(clap()), "clap");
  // The extra file would survive if the new bundle were merged into the old folder.
  EXPECT_FALSE(fs::exists(vst3() / "stale"));
  // The swap uses two hidden neighbours of the target: .new for the incoming copy and .old for the
  // bundle moved aside. Neither may remain after a success.
  for (const char* swap : {".HalvernSession.vst3.new", ".HalvernSession.vst3.old"})
    EXPECT_FALSE(fs::exists(vst3().parent_path() / swap)) << swap;
}

TEST_F(PluginInstallTest, LeftoverSwapFolders) {
  bundle(source() / kVst3BundleName, "vst3");
  // Both swap folders are present at the start, as after a run that was cut short, and must not
  // block the next one.
  write_text(vst3().parent_path() / ".HalvernSession.vst3.new" / "half", "x");
  write_text(vst3().parent_path() / ".HalvernSession.vst3.old" / "old", "x");
  EXPECT_EQ(install_plugin_mode(fx_.layout), 0);
  EXPECT_FALSE(fs::exists(vst3().parent_path() / ".HalvernSession.vst3.old"));

  // One that can't be removed (deeper than any bundle) fails the target.
  fs::path deep = vst3().parent_path() / ".HalvernSession.vst3.new";
  // At 140 levels the tree exceeds the depth that removal is willing to descend, which gives a
  // failure without relying on file permissions.
  for (int i = 0; i < 140; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_EQ(install_plugin_mode(fx_.layout), 1);
  // The failed run must leave the bundle from the first run in place.
  EXPECT_EQ(bundle_content(vst3()), "vst3");
}

TEST_F(PluginInstallTest, BundleInUseKeepsTheOldOne) {
  bundle(source() / kVst3BundleName, "new");
  bundle(vst3(), "old");
  fx_.layout.rename = [this](const fs::path& from, const fs::path& to) {
    // The rename whose source is the target is the one that moves the installed bundle aside.
    // Refusing it stands for a bundle held open by a DAW; the old content must stay and the .new
    // copy must be cleaned up.
    if (from == vst3()) return std::make_error_code(std::errc::permission_denied);
    return rename_path(from, to);
  };
  EXPECT_EQ(install_plugin_mode(fx_.layout), 3);
  EXPECT_EQ(bundle_content(vst3()), "old");
  EXPECT_FALSE(fs::exists(vst3().parent_path() / ".HalvernSession.vst3.new"));

  // In use wins over a copy that failed otherwise.
  bundle(source() / kClapBundleName, "clap");
  // The VST3 rename fails as in use, this time with operation_not_permitted, which counts the same
  // as permission_denied. The CLAP rename fails with an I/O error, and the exit code must still be
  // 3, not 1.
  fx_.layout.rename = [this](const fs::path& from, const fs::path& to) {
    if (from == vst3()) return std::make_error_code(std::errc::operation_not_permitted);
    if (to == clap()) return std::make_error_code(std::errc::io_error);
    return rename_path(from, to);
  };
  EXPECT_EQ(install_plugin_mode(fx_.layout), 3);
}

TEST_F(PluginInstallTest, NotManagedIsLoggedWithCode2) {
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  // A program file outside the managed folder is what makes the installation count as not managed.
  fx_.layout.program_file = fx_.root() / "HalvernSession";
  EXPECT_EQ(install_plugin_mode(fx_.layout), 2);
  // The sink is shared by the whole process, so it is taken off before later tests log anything.
  log_set_sink(nullptr);
  EXPECT_TRUE(log->contains(kSetupLogTarget, "install-plugin: " + not_managed_text()));
}

TEST_F(PluginInstallTest, CommandMapsTheExitCodes) {
  FakeElevator elevator;
  // Must run before any bundle is written to the source folder, as the empty folder is what
  // produces this text.
  EXPECT_EQ(cmd_install_plugin(fx_.layout, elevator).error(), no_plugin_text());
#if defined(__linux__)
  // Names what exists on this system, never the Windows set-up program.
  EXPECT_NE(no_plugin_text().find("HalvernSession.clap into ~/.clap"), std::string::npos);
  EXPECT_NE(no_plugin_text().find("HalvernSession.vst3 into ~/.vst3"), std::string::npos);
  EXPECT_EQ(no_plugin_text().find("Setup"), std::string::npos);
  EXPECT_LE(no_plugin_text().size(), 160u) << "longer, the pages show a generic failure instead";
#else
  EXPECT_EQ(no_plugin_text().size(), 102u);
#endif
  bundle(source() / kVst3BundleName, "vst3");
  const struct {
    uint32_t code;
    std::string want;
  } kCases[] = {
      {0, "1.3.0"},
      {3, kInUseText},
      {1, "The plugin could not be copied (code 1)."},
      {2, "The plugin could not be copied (code 2)."},
  };
  for (const auto& c : kCases) {
    // The fake returns the exit code without running the copy, so only the mapping from code to
    // text is tested.
    elevator.answer = [&](const FakeElevator::Call&) { return Result<uint32_t, platform::ElevationError>(c.code); };
    auto r = cmd_install_plugin(fx_.layout, elevator);
    // Success and error are both strings, so one column serves for both: code 0 gives a version,
    // the others a message.
    EXPECT_EQ(r ? *r : r.error(), c.want);
  }
  // The elevated process gets only the mode argument, no paths, and has 60 seconds to finish.
  EXPECT_EQ(elevator.calls.back().args, std::vector<std::string>{"--install-plugin"});
  EXPECT_EQ(elevator.calls.back().limit, std::chrono::seconds(60));
}

TEST(FileTreeTest, CopyLeavesLinksOutAndRemoveNeverFollowsThem) {
  hv::testing::TempDir dir;
  const fs::path src = dir.path() / "src", outside = dir.path() / "outside";
  write_text(src / "a" / "file", "a");
  write_text(outside / "secret", "s");
  // One link to a folder and one to a file, at different depths, so both kinds are met during the
  // walk.
  fs::create_symlink(outside, src / "a" / "dir-link");
  fs::create_symlink(outside / "secret", src / "file-link");
  ASSERT_TRUE(copy_tree(src, dir.path() / "dst"));
  EXPECT_EQ(read_text(dir.path() / "dst" / "a" / "file"), "a");
  // symlink_status looks at the name itself, so even a link that leads nowhere would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "dst" / "a" / "dir-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "dst" / "file-link")));

  // The source still holds both links here. Removing it must delete the links and leave their
  // targets alone.
  ASSERT_TRUE(remove_path(src));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_text(outside / "secret"), "s");
  fs::create_symlink(outside, dir.path() / "top-link");
  ASSERT_TRUE(remove_path(dir.path() / "top-link"));
  EXPECT_EQ(read_text(outside / "secret"), "s");
  // A path that is already gone counts as removed, so callers needn't check first.
  EXPECT_TRUE(remove_path(dir.path() / "missing"));
}

}  // namespace
}  // namespace hv::update
