/*
 * Tests four small rules of the shell: which window may use which operation, which event names
 * pass, how often a reload is allowed and when two invoke keys match. They are plain calls that
 * need no shell or window, and the reload limit takes the time as an argument, so nothing sleeps.
 */
#include "platform/webview/shell_ops.h"

#include <gtest/gtest.h>

#include "platform/webview/invoke_key.h"
#include "platform/webview/reload_limit.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ShellOpsTest, GrantsEachWindowItsOwnOperations) {
  const struct {
    const char* window;
    const char* op;
    bool want;
  } kCases[] = {
      {"main", "setFullscreen", true},      {"main", "emitTo", true},
      {"control-banner", "setPosition", true}, {"control-banner", "setFullscreen", false},
      {"control-banner", "isTransparent", true}, {"control-edge", "isTransparent", false},
      {"share-frame", "cursorPosition", true}, {"control-request", "emit", true},
      {"control-edge", "outerPosition", false}, {"control-edge", "emit", false},
      {"elsewhere", "show", false},          {"", "show", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.op);
    // Lookup and grant are separate steps. The assert makes sure the name exists, so a false grant
    // means a refusal and not a misspelt operation.
    auto op = shell_op_named(c.op);
    ASSERT_TRUE(op);
    EXPECT_EQ(shell_op_granted(c.window, *op), c.want);
  }
  // Names match exactly, including case and trailing spaces.
  EXPECT_FALSE(shell_op_named("setfullscreen"));
  EXPECT_FALSE(shell_op_named("outerPosition "));
}

TEST(ShellOpsTest, EventNames) {
  EXPECT_TRUE(event_name_valid("state"));
  EXPECT_TRUE(event_name_valid("hv:view/x-1_2"));
  EXPECT_TRUE(event_name_valid(std::string(64, 'a')));
  EXPECT_FALSE(event_name_valid(std::string(65, 'a')));
  EXPECT_FALSE(event_name_valid(""));
  EXPECT_FALSE(event_name_valid("a b"));
  // Quotes, parentheses and semicolons are refused, so an accepted name can't end a quoted script
  // string early.
  EXPECT_FALSE(event_name_valid("a');alert(1)//"));
}

TEST(ShellOpsTest, ReloadsAtMostTwiceInAnyMinute) {
  ReloadLimit limit;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_TRUE(limit.take(t0));
  EXPECT_TRUE(limit.take(t0 + 10s));
  // The window slides, and a refused try doesn't count. At 60s only the reload at 10s remains; had
  // the try at 59s counted, 60s would fail. At 69s those of 10s and 60s fill it, and at 70s the
  // first of them has left.
  EXPECT_FALSE(limit.take(t0 + 59s));
  EXPECT_TRUE(limit.take(t0 + 60s));  // the first has left the minute
  EXPECT_FALSE(limit.take(t0 + 69s));
  EXPECT_TRUE(limit.take(t0 + 70s));
}

TEST(ShellOpsTest, InvokeKeysAreFreshAndComparedWhole) {
  const std::string a = invoke_key_new(), b = invoke_key_new();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(invoke_key_matches(a, a));
  EXPECT_FALSE(invoke_key_matches(a, b));
  EXPECT_FALSE(invoke_key_matches(a, a.substr(0, 63)));
  EXPECT_FALSE(invoke_key_matches(a, ""));
  EXPECT_FALSE(invoke_key_matches("", ""));
}

}  // namespace
}  // namespace hv::platform
