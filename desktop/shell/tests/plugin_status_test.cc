/*
 * Checks plugin advice, installation, app information and the list of plugin copies on an
 * installation laid out under a temporary folder. The fixture points every path of the layout
 * there, including the process list, so a running DAW is just a file holding a command line. Tests
 * change the installation through ship() and run_daw() or by writing version files, then compare
 * the commands' JSON or error text. Installing takes the elevator as a parameter, so no real
 * elevation is involved.
 */
#include "desktop/shell/plugin_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "base/unicode_space.h"
#include "testing/update/sig_fixtures.h"
#include "testing/temp_dir.h"

namespace hv::shell {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

using update::testing::write_text;

// Stands in for the elevated run: starts nothing, counts the calls and answers with `code`. A
// count of 0 shows that an install gave up before it asked for elevation.
class ScriptedElevator final : public platform::Elevator {
 public:
  uint32_t code = 0;
  int calls = 0;
  Result<uint32_t, platform::ElevationError> run(const std::filesystem::path&, const std::vector<std::string>&,
                                                 std::optional<std::chrono::seconds>) override {
    ++calls;
    return code;
  }
};

// A managed installation whose "setup.json" ships `plugin`, a data folder
// and an empty process list.
class PluginStatusTest : public ::testing::Test {
 protected:
  PluginStatusTest() {
    layout_.managed_dir = tmp_.path() / "opt";
    layout_.program_file = layout_.managed_dir / update::kProgramFileName;
    layout_.system_plugin_root = tmp_.path() / "usr-lib";
    layout_.home = tmp_.path() / "home";
    layout_.user_data = tmp_.path() / "home" / "share";
    layout_.proc_root = tmp_.path() / "proc";
    layout_.owner = geteuid();
    write_text(layout_.program_file, "");
    // Sets the mode outright so the umask of whoever runs the tests doesn't decide it. It comes
    // after the write above because chmod needs the folder to exist.
    chmod(layout_.managed_dir.c_str(), 0755);
    std::filesystem::create_directories(layout_.proc_root);
  }
  // Rewrites setup.json. An empty `plugin` leaves the member out altogether, while "1.3.0" gives
  // {"version":"0.4.12","plugin":"1.3.0"}. The text goes in unescaped, so it must hold no quotes
  // or backslashes.
  void ship(std::string_view plugin) {
    write_text(layout_.managed_dir / update::kSetupJsonName,
               plugin.empty() ? std::string(R"({"version":"0.4.12"})")
                              : R"({"version":"0.4.12","plugin":")" + std::string(plugin) + "\"}");
  }
  // Takes a string_view so that the NUL ending an argument, as in a real cmdline file, reaches the
  // file; a plain C string would lose it.
  void run_daw(std::string_view pid, std::string_view cmdline) { write_text(layout_.proc_root / pid / "cmdline", cmdline); }
  std::filesystem::path data() const { return tmp_.path() / "data"; }

  hv::testing::TempDir tmp_;
  update::InstallLayout layout_;
};

TEST_F(PluginStatusTest, AdviceFromEverySource) {
  const json kNever = {{"seen_ms", nullptr}};
  // `seen` is the age of the plugin's last report in milliseconds. The table sets the edge: 9999
  // still counts as loaded, 10000 no longer does.
  auto report = [](json seen, const char* ver) { return json{{"seen_ms", seen}, {"daw", "REAPER"}, {"mode", "send"}, {"ver", ver}}; };
  const struct {
    const char* name;
    const char* shipped;
    const char* installed_file;
    const char* offered;
    json applink;
    std::optional<std::string> min;
    const char* loaded, *advice, *advice_version;
  } kCases[] = {
      {"nothing anywhere", "", "", "", kNever, std::nullopt, "", "not_installed", ""},
      {"offered is newer", "", "1.2.0", "1.3.0", kNever, std::nullopt, "", "download", "1.3.0"},
      {"loaded older than installed", "", "1.3.0", "", report(500, "1.2.0"), std::nullopt, "1.2.0", "restart_daw", "1.3.0"},
      {"report 10 s old is not loaded", "", "1.3.0", "", report(10000, "1.2.0"), std::nullopt, "", "up_to_date", ""},
      {"loaded below the minimum", "", "1.2.0", "", report(9999, "1.2.0"), "1.4.0", "1.2.0", "too_old", ""},
      {"shipped comes first", "1.3.0", " 1.1.0 \n", " 1.3.0\n", kNever, std::nullopt, "", "up_to_date", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ship(c.shipped);
    // Along with ship() above, this clears what the previous case left, so the cases don't depend
    // on their order.
    std::filesystem::remove_all(data());
    // Looks at the first character: "" in the table means no file at all, not an empty one.
    if (*c.installed_file) write_text(data() / kPluginVersionFile, c.installed_file);
    if (*c.offered) write_text(data() / kManifestPluginFile, c.offered);
    const json out = cmd_plugin_status(c.applink, c.min, layout_, data());
    EXPECT_EQ(out["loaded"], c.loaded);
    EXPECT_EQ(out["advice"], c.advice);
    EXPECT_EQ(out["advice_version"], c.advice_version);
    EXPECT_EQ(out["restart_daw"], std::string_view(c.advice) == "restart_daw");
    EXPECT_EQ(out["seen_ms"], c.applink["seen_ms"]);
    EXPECT_EQ(out["bundled"], c.shipped);
    // A shipped version wins over the version file: in the last case the file says 1.1.0, but
    // 1.3.0 is reported. Without one, the file's text counts after trimming.
    EXPECT_EQ(out["installed"], *c.shipped ? c.shipped : std::string(trim_unicode_space(c.installed_file)));
  }
}

TEST_F(PluginStatusTest, InstallAnswersAndTheClosingSentence) {
  ship("1.3.0");
  ScriptedElevator elevator;
  // No bundle shipped: the install's own text.
  auto r = cmd_plugin_install(layout_, elevator);
  ASSERT_FALSE(r);
  EXPECT_EQ(elevator.calls, 0);
  // Copied now because r is assigned again below.
  const std::string own_text = r.error();

  // No bundle is there yet either, so the sentence expected below also shows that an open DAW is
  // reported ahead of the missing bundle. REAPER has the lower pid but is named second: the order
  // isn't that of the pids.
  run_daw("10", "/opt/REAPER/reaper\0"sv);
  // The space belongs to the program's name; only the NUL ends the argument.
  run_daw("11", "/opt/bitwig/Bitwig Studio\0"sv);
  r = cmd_plugin_install(layout_, elevator);
  ASSERT_FALSE(r);
  EXPECT_EQ(daws_holding_plugin(layout_), "Bitwig Studio and REAPER");
  EXPECT_EQ(r.error(), "Close Bitwig Studio and REAPER first - it has the plugin open - then press Install plugin again.");

  // Removes the whole process list, not just the two entries; a list that can't be found must
  // count as no DAW running.
  std::filesystem::remove_all(layout_.proc_root);
  std::filesystem::create_directories(layout_.managed_dir / update::kPluginFolderName / update::kVst3BundleName);
  r = cmd_plugin_install(layout_, elevator);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"status", "installed"}, {"version", "1.3.0"}, {"restart", ""}}));
  EXPECT_FALSE(daws_holding_plugin(layout_));
  EXPECT_NE(own_text, "");
}

TEST_F(PluginStatusTest, AppInfoAndCopies) {
  // ship() hasn't run, so there is no setup.json. The version is known all the same, and the
  // absent plugin is null in one member and "" in the other.
  json info = cmd_app_info(layout_, data());
  EXPECT_EQ(info["version"], "0.4.12");
  EXPECT_TRUE(info["plugin"].is_null());
  EXPECT_EQ(info["bundled_plugin"], "");
  EXPECT_EQ(info["installed_by_setup"], false);
  EXPECT_EQ(info["highest"], "");

  ship("1.3.0");
  write_text(data() / "update-memory.json", R"({"highest":"0.5.0","bad":[]})");
  info = cmd_app_info(layout_, data());
  EXPECT_EQ(info["plugin"], "1.3.0");
  EXPECT_EQ(info["bundled_plugin"], "1.3.0");
  EXPECT_EQ(info["installed_by_setup"], true);
  EXPECT_EQ(info["highest"], "0.5.0");

  EXPECT_EQ(cmd_plugin_copies(layout_), json::array());
  // An empty folder with the bundle's name is enough to be listed. It holds nothing to read a
  // version from, so the version is a text starting with "modified ".
  std::filesystem::create_directories(layout_.system_plugin_root / "vst3" / update::kVst3BundleName);
  const json copies = cmd_plugin_copies(layout_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0]["path"].get<std::string>().find(update::kVst3BundleName), std::string::npos);
  EXPECT_TRUE(copies[0]["version"].get<std::string>().starts_with("modified "));
}

}  // namespace
}  // namespace hv::shell
