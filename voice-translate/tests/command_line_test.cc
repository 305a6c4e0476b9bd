/*
 * Runs parse_command_line() over argument lists and checks the pack and thread count it returns,
 * with defaults, repeated options and malformed numbers among them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "voice-translate/engine.h"

namespace hv::vt {
namespace {

TEST(CommandLineTest, ScansPairsAndClampsThreads) {
  // Threads end up in 1..4: "9" gives 4, "0" and "x" give 1. Parsing stops at the first character
  // that does not fit, so " +3abc" gives 3. An option takes the next argument as its value even if
  // that looks like an option, hence the pack "--threads".
  const struct {
    std::vector<const char*> args;
    std::string pack;
    int threads;
  } kCases[] = {
      {{}, "", 1},
      {{"--pack"}, "", 1},  // an option given last without a value is ignored
      {{"--pack", "p"}, "p", 1},
      {{"--pack", "p", "--threads", "9"}, "p", 4},
      {{"--pack", "p", "--threads", "0"}, "p", 1},
      {{"--pack", "p", "--threads", "x"}, "p", 1},
      {{"--pack", "p", "--threads", " +3abc"}, "p", 3},
      {{"--pack", "p", "--threads", "-2"}, "p", 1},
      {{"--pack", "p", "--threads", "99999999999999999999"}, "p", 4},
      {{"--pack", "a", "--pack", "b"}, "b", 1},     // a later value replaces an earlier one
      {{"x", "--pack", "p", "--verbose"}, "p", 1},  // other arguments are skipped alone
      {{"--pack", "--threads", "2"}, "--threads", 1},
      {{"--pack", "p", "--threads"}, "p", 1},
      {{"--pack", ""}, "", 1},
  };
  for (const auto& c : kCases) {
    std::vector<const char*> argv = {"halvern-voice-translate"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine got = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(got.pack, c.pack);
    EXPECT_EQ(got.threads, c.threads);
  }
}

}  // namespace
}  // namespace hv::vt
