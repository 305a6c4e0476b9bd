#include "desktop/commands/program_commands.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace hv::commands {
namespace {

// A command of the table left without an entry answers "not found" in the program.
TEST(ProgramCommandsTest, EveryCommandOfTheTableHasAnEntry) {
  bridge::Dispatcher d;
  add_program_commands(d);
  EXPECT_EQ(d.empty_entries(), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace hv::commands
