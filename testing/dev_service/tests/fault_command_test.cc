/*
 * Runs fault_command_parse over two tables of command lines. Lines that parse are compared as
 * whole FaultCommand values, so a field the command doesn't use must keep its default. Lines that
 * are refused are compared with the exact error text, so rewording a message breaks the second
 * test.
 */
#include "testing/dev_service/fault_command.h"

#include <gtest/gtest.h>

namespace hv::testing {
namespace {

using namespace std::chrono_literals;
using Kind = FaultCommand::Kind;

TEST(FaultCommandTest, ReadsEachCommand) {
  // Seconds become whole milliseconds: 0.25 gives 250ms and 0.001 gives 1ms. The last field tells
  // no connection, {}, from connection 0, as in "close 4999 0".
  const struct { const char* line; FaultCommand want; } kCases[] = {
      {"silent 6", {Kind::kSilent, 6000ms, 0, {}}},
      {"black-hole 0.25", {Kind::kBlackHole, 250ms, 0, {}}},
      {"quic-drop 2.5", {Kind::kQuicDrop, 2500ms, 0, {}}},
      {"quic-gone 3600", {Kind::kQuicGone, 3600000ms, 0, {}}},
      {"quic-drop 0.001", {Kind::kQuicDrop, 1ms, 0, {}}},
      {"close 4000", {Kind::kClose, 0ms, 4000, {}}},
      {"close 0 3", {Kind::kClose, 0ms, 0, 3}},
      {"  close\t1000   2\r", {Kind::kClose, 0ms, 1000, 2}},
      {"close 4999 0", {Kind::kClose, 0ms, 4999, 0}},
      {"tcp-close", {Kind::kTcpClose, 0ms, 0, {}}},
      {"tcp-close 7", {Kind::kTcpClose, 0ms, 0, 7}},
      {"move", {Kind::kMove, 0ms, 0, {}}},
      {"members", {Kind::kMembers, 0ms, 0, {}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const auto got = fault_command_parse(c.line);
    // A failed ASSERT ends the test at this row, so *got is read only from a successful parse.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FaultCommandTest, RefusesMalformed) {
  // Several rows sit just past a limit: 3600.001 where 3600 parses, 1.2345 with a fourth decimal,
  // 999 and 5000 around the codes 1000 and 4999 accepted above.
  const struct { const char* line; const char* want; } kCases[] = {
      {"", "empty command"},
      {"   ", "empty command"},
      {"reboot", "unknown command: reboot"},
      {"silent", "silent takes seconds"},
      {"silent 1 2", "silent takes seconds"},
      {"silent 0", "bad seconds: 0"},
      {"silent 0.000", "bad seconds: 0.000"},
      {"silent 3600.001", "bad seconds: 3600.001"},
      {"silent 1.2345", "bad seconds: 1.2345"},
      {"silent -1", "bad seconds: -1"},
      {"silent 1.", "bad seconds: 1."},
      {"silent .5", "bad seconds: .5"},
      {"silent 6s", "bad seconds: 6s"},
      {"close", "close takes a code and a connection or none"},
      {"close 4000 1 2", "close takes a code and a connection or none"},
      {"close 999", "bad close code: 999"},
      {"close 5000", "bad close code: 5000"},
      {"close x", "bad close code: x"},
      {"close 4000 -1", "bad connection: -1"},
      {"close 4000 1048577", "bad connection: 1048577"},
      {"tcp-close 1 2", "tcp-close takes a connection or none"},
      {"tcp-close all", "bad connection: all"},
      {"move 1", "move takes nothing"},
      {"members 1", "members takes nothing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const auto got = fault_command_parse(c.line);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

}  // namespace
}  // namespace hv::testing
