/*
 * Checks that a child given up on at its limit is collected by the next run_and_wait after it
 * ends, so that no zombie is left.
 */
#include "platform/install/process_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunAndWaitTest, AProcessPastItsLimitIsReapedByALaterCallOnceEnded) {
  // The sleep lasts 200 ms, ten times the limit.
  auto late = run_and_wait({"/bin/sleep", "0.2"}, std::nullopt, 20ms);
  ASSERT_FALSE(late.ok());
  ASSERT_EQ(late.error().kind, RunFailure::Kind::kTimedOut);
  const pid_t pid = late.error().pid;
  // Still running, and still ours to wait for.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  // Waits for its end without reaping it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be reaped by the call under test. While it still runs,
    // WNOHANG succeeds with si_pid at 0.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    if (info.si_pid == pid) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  auto next = run_and_wait({"/bin/true"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, 0);
  errno = 0;
  // A child still unreaped would return its pid here; -1 with ECHILD means it has been collected.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the ended process was left a zombie";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace hv::platform
