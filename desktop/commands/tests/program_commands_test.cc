#include "desktop/commands/program_commands.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "desktop/bridge/recording_bodies.h"
#include "desktop/shell/state_reactions.h"

namespace hv::commands {
namespace {

// A command of the table left without an entry answers "not found" in the program.
TEST(ProgramCommandsTest, EveryCommandOfTheTableHasAnEntry) {
  bridge::Dispatcher d;
  add_program_commands(d);
  EXPECT_EQ(d.empty_entries(), std::vector<std::string_view>{});
}

TEST(ProgramCommandsTest, TheLayersAddTheRecordingSavedWatchThirdToTheShellsReactions) {
  shell::AppPorts bundle;
  add_program_layers(bundle);
  EXPECT_TRUE(bundle.commands && bundle.state_callbacks && bundle.frame_sinks && bundle.session_list_body);
  ASSERT_EQ(bundle.state_reactions.size(), shell::shell_state_reactions().size() + 1);
  using Reaction = void (*)(shell::App&, const session::UiState&);
  const Reaction* third = bundle.state_reactions[2].target<Reaction>();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(*third, &bridge::rec_saved_watch);
}

}  // namespace
}  // namespace hv::commands
