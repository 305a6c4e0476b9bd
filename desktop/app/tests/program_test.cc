// The program as built: it links no web view library itself, and a web view
// back end that cannot be loaded ends the start in the runtime check's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(ProgramTest, AMissingWebViewModuleEndsInTheRuntimeCheck) {
  // A copy of the program without its module beside it.
  testing::TempDir dir;
  const fs::path program = dir.path() / "HalvernSession";
  fs::copy_file(HV_PROGRAM, program);
  for (const char* sub : {"home", "data", "config", "run"}) fs::create_directories(dir.path() / sub);
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  const testing::ChildEnd end = testing::run_child(
      {program.string()}, {{"HOME", (dir.path() / "home").string()},
                           {"XDG_DATA_HOME", (dir.path() / "data").string()},
                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                           {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_NE(end.output.find(update::kRuntimeQuestionText), std::string::npos) << end.output;
}

}  // namespace
}  // namespace hv
