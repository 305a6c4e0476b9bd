/*
 * Checks the command table against the functions that read it: look-up, kinds and routes, window
 * grants and permission names. Most tests walk all rows, so a new command is held to the same
 * rules without being added here. The exceptions are the grants of the helper windows, which are
 * spelled out by name.
 */
#include "desktop/bridge/core/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testing/alloc/no_alloc.h"

namespace hv::bridge {
namespace {

TEST(CommandTableTest, FindsEveryRowByItsName) {
  ASSERT_EQ(command_table().size(), kNumCommands);
  std::set<std::string_view> names;
  for (size_t i = 0; i < kNumCommands; ++i) {
    const CommandInfo& c = command_table()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_index(c.name), i);
    // Compares addresses: command_info must hand out the table's own row, not an equal one
    // elsewhere.
    EXPECT_EQ(command_info(c.name), &c);
    names.insert(c.name);
    // The names' lengths the look-up and the pages' callers were measured with.
    EXPECT_GE(c.name.size(), 4u);
    // "join" sits on the lower bound with 4 characters and "translate_pack_download" has 23; a new
    // name of 6, 19 or more than 24 fails.
    EXPECT_LE(c.name.size(), 24u);
    EXPECT_NE(c.name.size(), 6u);
    EXPECT_NE(c.name.size(), 19u);
  }
  // Catches a repeated name, which the build's sort check lets through because equal neighbours
  // count as sorted.
  EXPECT_EQ(names.size(), kNumCommands);
  EXPECT_EQ(command_info("no_such_command"), nullptr);
}

TEST(CommandTableTest, OnlyTimedRowsCarryALabelAndALimit) {
  for (const CommandInfo& c : command_table()) {
    SCOPED_TRACE(c.name);
    if (c.kind != EntryKind::kTimed) {
      EXPECT_TRUE(c.label.empty());
      EXPECT_EQ(c.limit.count(), 0);
      continue;
    }
    // The label opens "<label> is not answering - please try again".
    ASSERT_FALSE(c.label.empty());
    EXPECT_TRUE(c.label[0] >= 'A' && c.label[0] <= 'Z');
    // A full stop here would land in the middle of that sentence.
    EXPECT_NE(c.label.back(), '.');
    EXPECT_GT(c.limit.count(), 0);
    EXPECT_LE(c.limit.count(), 180);
  }
}

TEST(CommandTableTest, EachRouteFollowsFromHowTheEntryAnswers) {
  const struct {
    EntryKind kind;
    Route route;
  } kCases[] = {{EntryKind::kSyncFrame, Route::kSync},
                {EntryKind::kDispatcher, Route::kDispatcher},
                {EntryKind::kTimed, Route::kAsync},
                {EntryKind::kUntimed, Route::kAsync},
                {EntryKind::kOwnWorker, Route::kAsync}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(entry_kind_name(c.kind));
    EXPECT_EQ(route_of(c.kind), c.route);
    // Each kind needs at least one row, so a kind that falls out of use fails as well.
    const bool used = std::any_of(command_table().begin(), command_table().end(),
                                  [&](const CommandInfo& row) { return row.kind == c.kind; });
    EXPECT_TRUE(used);
  }
}

TEST(CommandTableTest, HelperWindowsCallOnlySynchronousCommandsMainCallsToo) {
  for (const CommandInfo& c : command_table()) {
    SCOPED_TRACE(c.name);
    // Removes main's bit and skips rows where nothing is left, that is, rows for main alone or for
    // no window. "translate_room", which main may not call, can pass only through this skip.
    if ((c.windows & ~kMainWindow) == 0) continue;
    // A helper page answers its one question at once; it has no place to wait.
    EXPECT_EQ(c.route(), Route::kSync);
    EXPECT_TRUE(c.windows & kMainWindow);
  }
}

TEST(CommandTableTest, MatchesWholeNamesExactly) {
  // Covers other case, stray blanks, a shortened and a lengthened name, the empty name and a
  // trailing line feed.
  for (const char* name : {"Join", "join ", " join", "joi", "joinx", "JOIN", "", "translate_set\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(command_index(name));
  }
  // The explicit length keeps the NUL as a fifth character; built from the bare literal, the view
  // would end before it and match "join".
  EXPECT_FALSE(command_index(std::string_view("join\0", 5)));
  EXPECT_TRUE(command_index("join"));
}

TEST(CommandTableTest, MatchingANameDoesNotAllocate) {
  // Both strings are made before the guard starts, so their own memory is not counted. They are
  // equally long, so the unknown one passes the length limit and really is hashed and probed.
  const std::string known = "translate_pack_download", unknown = "translate_pack_downloax";
  hv::testing::NoAllocScope guard;
  EXPECT_TRUE(command_index(known));
  EXPECT_FALSE(command_index(unknown));
  EXPECT_EQ(guard.count(), 0u);
}

TEST(CommandTableTest, GrantsEachWindowItsCommands) {
  const std::vector<std::string> control_request = {"allow_control", "deny_control", "control_request_info",
                                                    "focus_main"};
  for (size_t i = 0; i < kNumCommands; ++i) {
    const std::string name(command_table()[i].name);
    SCOPED_TRACE(name);
    // Comparing with a condition checks both directions: a grant too many fails just like a
    // missing one.
    EXPECT_EQ(window_granted("main", i), name != "translate_room");
    EXPECT_EQ(window_granted("control-request", i),
              std::find(control_request.begin(), control_request.end(), name) != control_request.end());
    EXPECT_EQ(window_granted("share-frame", i), name == "overlay_info");
    EXPECT_EQ(window_granted("control-banner", i), name == "revoke_control");
    EXPECT_FALSE(window_granted("control-edge", i));
    // Labels are matched exactly, so other case or an empty label holds no grant.
    EXPECT_FALSE(window_granted("Main", i));
    EXPECT_FALSE(window_granted("", i));
  }
  // The first index past the table, which must be refused and not read.
  EXPECT_FALSE(window_granted("main", kNumCommands));
  // With window_bit returning the first match, a label listed twice would fail at its second
  // position: it would yield the earlier bit.
  for (size_t i = 0; i < std::size(kWindowLabels); ++i) EXPECT_EQ(window_bit(kWindowLabels[i]), 1u << i);
  EXPECT_EQ(window_bit("Main"), kNoWindow);
}

TEST(CommandTableTest, NamesPermissionsAndShellSets) {
  EXPECT_EQ(permission_allow_id("send_camera"), "allow-send-camera");
  EXPECT_EQ(permission_deny_id("send_camera"), "deny-send-camera");
  EXPECT_EQ(permission_allow_id("open_halvern_url"), "allow-open-halvern-url");
  EXPECT_EQ(permission_allow_id("cancel_control_request"), "allow-cancel-control-request");
  std::set<std::string> ids;
  for (const CommandInfo& c : command_table()) {
    ids.insert(permission_allow_id(c.name));
    ids.insert(permission_deny_id(c.name));
  }
  // Turning '_' into '-' could merge two names, as "a_b" and "a-b" would be; the full count shows
  // that no ids coincide.
  EXPECT_EQ(ids.size(), 2 * kNumCommands);
  EXPECT_EQ(kCapability, "halvern-session-app");
  EXPECT_EQ(kCapabilityDescription, "Halvern Session desktop app: voice, screen sharing and remote control");

  // For a window without sets the span is empty and the answer is false.
  const auto has = [](std::string_view window, std::string_view set) {
    const auto sets = shell_command_sets(window);
    return std::find(sets.begin(), sets.end(), set) != sets.end();
  };
  for (std::string_view w : {"main", "control-request", "share-frame", "control-banner"}) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(has(w, "event"));
    EXPECT_TRUE(has(w, "window-read"));
    EXPECT_TRUE(has(w, "window-own-move"));
    // Main must have these two sets and the helper windows must lack them.
    EXPECT_EQ(has(w, "tray"), w == "main");
    EXPECT_EQ(has(w, "window-fullscreen"), w == "main");
  }
  EXPECT_TRUE(shell_command_sets("control-edge").empty());
}

}  // namespace
}  // namespace hv::bridge
