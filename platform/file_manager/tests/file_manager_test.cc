#include "platform/file_manager/file_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/dbus/file_manager_double.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// Run only inside a private session bus (below).
TEST(FileManagerChild, DISABLED_ShowsTheItemThroughTheBus) {
  // Has to come before the double starts, while the bus is up but nobody answers to the file
  // manager's name.
  EXPECT_FALSE(file_manager_show_item("/tmp/none.wav", 5s));  // no file manager on the bus yet
  hv::testing::FileManagerDouble manager;
  ASSERT_EQ(manager.start(), "");
  EXPECT_TRUE(file_manager_show_item("/home/ada/Downloads/take 1 #2.wav", 5s));
  // The space becomes %20 and the hash %23; an unescaped hash would start a URI fragment and cut
  // the file name short.
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///home/ada/Downloads/take%201%20%232.wav"});
}

TEST(FileManagerChild, DISABLED_FailsWithoutABus) { EXPECT_FALSE(file_manager_show_item("/tmp/take.wav", 1s)); }

TEST(FileManagerTest, ShowsTheItemThroughAFileManagerOnTheSessionBus) {
  HV_REQUIRE_TOOLS("dbus-run-session");
  hv::testing::TempDir dir;
  auto end = hv::testing::run_self_on_private_bus(dir.path(), "FileManagerChild.DISABLED_ShowsTheItemThroughTheBus", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // Guards against a filter that matches nothing, which would also exit with 0.
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

TEST(FileManagerTest, WithoutABusNothingIsShown) {
  hv::testing::TempDir dir;
  auto end = hv::testing::run_self_on_private_bus(dir.path(), "FileManagerChild.DISABLED_FailsWithoutABus", false);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

}  // namespace
}  // namespace hv::platform
