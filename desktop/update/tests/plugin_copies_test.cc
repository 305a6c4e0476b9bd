/*
 * Tests how running DAWs are recognised, how installed plug-in copies are listed, and how the
 * set-up scan deletes per-user copies. Apart from the name table, the tests work on
 * InstallFixture's layout: they put files where the code will look and redirect layout fields such
 * as proc_root, home and program_file. Steps within a test build on the files and fields left by
 * earlier steps, so their order matters.
 */
#include "desktop/update/plugin_copies.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "desktop/update/tests/install_fixture.h"
#include "testing/log_capture.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;
using testing::InstallFixture;
using testing::write_text;

TEST(DawNameTest, ExactNamesThenPrefixes) {
  // Case, surrounding space and an .exe ending make no difference. REAPER must match exactly, so
  // "reaper64.exe" is no DAW, while names such as Cubase match as prefixes and let "Cubase14.exe"
  // through.
  const struct {
    const char* image;
    const char* want;  // nullptr: no DAW
  } kCases[] = {
      {"reaper.exe", "REAPER"},
      {"  REAPER  ", "REAPER"},
      {"reaper64.exe", nullptr},
      {"Ableton Live 12 Suite.exe", "Ableton Live"},
      {"Cubase14.exe", "Cubase"},
      {"Live", "Ableton Live"},
      {"FL64.EXE", "FL Studio"},
      {"Bitwig Studio", "Bitwig Studio"},
      {"Studio One.exe", "Studio One"},
      {"Studio One 6", "Studio One"},
      {"AUHostingServiceXPC", "Logic Pro or GarageBand"},
      {"NUENDO13", "Nuendo"},
      {"\u3000reaper\u2003", "REAPER"},  // Unicode spaces trimmed
      {"bash", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.image);
    const auto got = daw_display_name(c.image);
    if (c.want) {
      EXPECT_EQ(got, std::string(c.want));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(RunningDawsTest, SortedWithoutRepeats) {
  InstallFixture fx;
  using namespace std::string_view_literals;
  // Arguments in cmdline are separated by NUL bytes. The sv literals keep them, where a plain C
  // string would end at the first one.
  write_text(fx.layout.proc_root / "10" / "cmdline", "/opt/REAPER/reaper\0-new\0"sv);
  write_text(fx.layout.proc_root / "11" / "cmdline", "/opt/REAPER/reaper\0"sv);
  write_text(fx.layout.proc_root / "12" / "cmdline", "Ableton Live 12 Suite.exe\0"sv);
  write_text(fx.layout.proc_root / "13" / "cmdline", "/usr/bin/reaper64.exe\0"sv);
  // Process 14 has no cmdline file, so its name has to come from comm, without the newline. In the
  // result, processes 10 and 11 count once and reaper64 not at all.
  write_text(fx.layout.proc_root / "14" / "comm", "Bitwig Studio\n");
  EXPECT_EQ(running_daws(fx.layout), (std::vector<std::string>{"Ableton Live", "Bitwig Studio", "REAPER"}));
  // A proc folder that doesn't exist gives an empty list, not an error.
  fx.layout.proc_root = fx.root() / "no-proc";
  EXPECT_TRUE(running_daws(fx.layout).empty());
}

TEST(PluginCopiesTest, ListsTheBundlesThatExist) {
  InstallFixture fx;
  EXPECT_TRUE(plugin_copies_scan(fx.layout).empty());
  const fs::path system_vst3 = fx.layout.system_plugin_root / "vst3" / "HalvernSession.vst3";
  const fs::path user_clap = *fx.layout.home / ".clap" / "HalvernSession.clap";
  // The VST3 copy is a folder, created by writing a file into it, and the CLAP copy is a single
  // file; both forms must be listed.
  write_text(system_vst3 / "f", "x");
  write_text(user_clap, "x");
  // A fixed time lets the whole note be compared below. The VST3 folder keeps the time of the test
  // run, so only the start of its note can be checked.
  fs::last_write_time(user_clap, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  const auto copies = plugin_copies_scan(fx.layout);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].path, system_vst3.string());
  EXPECT_TRUE(copies[0].note.starts_with("modified "));
  EXPECT_EQ(copies[1], (PluginCopy{user_clap.string(), "modified 1700000000"}));
  // A modification time of 0 counts as unknown: the note is empty, not "modified 0".
  fs::last_write_time(user_clap, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(0))));
  EXPECT_EQ(plugin_copies_scan(fx.layout)[1].note, "");
}

TEST(SetupScanTest, RemovesPerUserCopiesButNeverLinksOrItsOwnFolder) {
  InstallFixture fx;
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  const fs::path program = fx.layout.user_data / "halvern-session";
  const fs::path vst3 = *fx.layout.home / ".vst3" / "HalvernSession.vst3";
  const fs::path clap = *fx.layout.home / ".clap" / "HalvernSession.clap";
  write_text(program / "HalvernSession", "old");
  write_text(vst3 / "f", "x");
  // This file sits behind the link made below and would be lost if the clean-up followed it.
  write_text(fx.root() / "elsewhere" / "keep", "k");
  fs::create_directories(clap.parent_path());
  fs::create_symlink(fx.root() / "elsewhere", clap);
  // The listing includes the link too; it is the scan that leaves it alone. That is why three
  // paths are listed here and only two are removed.
  EXPECT_EQ(per_user_copies(fx.layout), (std::vector<fs::path>{program, vst3, clap}));

  EXPECT_EQ(setup_scan_thread(fx.layout), 2);
  log_set_sink(nullptr);
  EXPECT_FALSE(fs::exists(program));
  EXPECT_FALSE(fs::exists(vst3));
  EXPECT_TRUE(fs::is_symlink(clap));
  EXPECT_TRUE(fs::exists(fx.root() / "elsewhere" / "keep"));
  EXPECT_TRUE(log->contains(kSetupInfoLogTarget, "removed an old per-user copy: " + vst3.string()));

  // A program running from the per-user folder keeps it; one without a
  // readable setup.json, or without a home, removes nothing.
  write_text(program / "setup.json", "{}");
  fx.layout.program_file = program / "HalvernSession";
  EXPECT_EQ(setup_scan_thread(fx.layout), 0);
  EXPECT_TRUE(fs::exists(program));
  fx.layout.program_file = fx.root() / "nowhere" / "HalvernSession";
  // Puts back a copy that could be removed, so the zero counts that follow come from the changed
  // layout and not from having nothing to delete.
  write_text(vst3, "x");
  EXPECT_EQ(setup_scan_thread(fx.layout), 0);
  fx.layout.program_file = fx.layout.managed_dir / "HalvernSession";
  // Without a home the count is 0 even though the program folder, whose path comes from user_data,
  // still exists.
  fx.layout.home.reset();
  EXPECT_EQ(setup_scan_thread(fx.layout), 0);
  EXPECT_TRUE(fs::exists(vst3));
}

}  // namespace
}  // namespace hv::update
