// The program as built: it links no web view library itself, and a web view
// back end that cannot be loaded ends the start in the runtime check's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/update/webview_check.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

TEST(ProgramTest, LinksNoWebViewLibrary) {
  HV_REQUIRE_TOOLS("readelf");
  const testing::ChildEnd end = testing::run_child({"readelf", "-d", HV_PROGRAM});
  ASSERT_EQ(end.exit_code, 0) << end.output;
  ASSERT_NE(end.output.find("(NEEDED)"), std::string::npos) << end.output;
  for (const char* lib : {"webkit", "javascriptcore", "gtk-3", "gdk-3", "soup"})
    EXPECT_EQ(end.output.find(lib), std::string::npos) << lib << " in\n" << end.output;
}

// HOME and the XDG folders inside `dir`, no display and no bus to reach.
testing::EnvOverrides isolated_env(const fs::path& dir) {
  for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  return {{"HOME", (dir / "home").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
}

// Every file under `dir` whose text holds `needle`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(needle) != std::string::npos) out.push_back(e.path());
  }
  return out;
}

TEST(ProgramTest, TheCommandLineAnswers) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;
  } kCases[] = {
      {{"--help"}, 0, "Usage: HalvernSession"},
      {{"-h"}, 0, "--version"},
      {{"--version"}, 0, "Halvern Session 0."},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"halvern-session://join/x", "--fullscreen"}, 2, "unknown option '--fullscreen'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::TempDir dir;
    std::vector<std::string> argv{HV_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ChildEnd end = testing::run_child(argv, isolated_env(dir.path()));
    EXPECT_EQ(end.exit_code, c.code) << end.output;
    EXPECT_NE(end.output.find(c.says), std::string::npos) << end.output;
    EXPECT_TRUE(fs::is_empty(dir.path() / "data") && fs::is_empty(dir.path() / "config"))
        << "nothing is written for an answer";
  }
}

TEST(ProgramTest, WithoutADisplayItSaysSoAndRecordsNoCrash) {
  testing::TempDir dir;
  const testing::ChildEnd end = testing::run_child({HV_PROGRAM}, isolated_env(dir.path()));
  EXPECT_EQ(end.exit_code, 1) << end.output;
  EXPECT_NE(end.output.find("Halvern Session cannot start: the display cannot be opened"), std::string::npos)
      << end.output;
  EXPECT_NE(end.output.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << end.output;
  EXPECT_EQ(end.output.find("crashed"), std::string::npos) << end.output;
  // The sound libraries' own words about missing cards and servers go to the log.
  EXPECT_EQ(end.output.find("ALSA lib"), std::string::npos) << end.output;
  EXPECT_EQ(end.output.find("jack server"), std::string::npos) << end.output;
  EXPECT_EQ(files_holding(dir.path(), "CRASH"), std::vector<fs::path>{});
}

TEST(ProgramTest, AMissingWebViewModuleEndsInTheRuntimeCheck) {
  // A copy of the program without its module beside it.
  testing::TempDir dir;
  const fs::path program = dir.path() / "HalvernSession";
  fs::copy_file(HV_PROGRAM, program);
  const testing::ChildEnd end = testing::run_child({program.string()}, isolated_env(dir.path()));
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_NE(end.output.find(update::kRuntimeQuestionText), std::string::npos) << end.output;
}

}  // namespace
}  // namespace hv
