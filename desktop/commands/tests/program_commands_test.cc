#include "desktop/commands/program_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/bridge/recording_bodies.h"
#include "desktop/shell/state_reactions.h"

namespace hv::commands {
namespace {

// A command of the table left without an entry answers "not found" in the
// program; one of another kind answers in another frame than its row says.
TEST(ProgramCommandsTest, EveryCommandOfTheTableHasAnEntryOfItsKind) {
  bridge::Dispatcher d;
  add_program_commands(d);
  EXPECT_EQ(d.empty_entries(), std::vector<std::string_view>{});
  EXPECT_EQ(d.registration_faults(), std::vector<std::string>{});
}

TEST(ProgramCommandsTest, AnEntryOfTheWrongKindStopsTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bridge::Dispatcher d;
  add_program_commands(d);
  // join's handler installed where a timed body would be.
  d.set_entry("join", bridge::EntryKind::kTimed, [](bridge::Request) {});
  EXPECT_DEATH(check_registrations(d), "command registration: join: installed as timed, its row says own worker");
  bridge::Dispatcher empty;
  EXPECT_DEATH(check_registrations(empty), "command registration: allow_control: no entry");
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
