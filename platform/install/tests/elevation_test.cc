/*
 * Checks both elevators with real child processes, with shell scripts in a temporary folder taking
 * the place of pkexec or of the program. FakePkexec takes its exit code from one file and writes
 * its arguments to another, so a test calls exit_with, then run, and can then read argv. The
 * direct elevator's scripts record their environment or their pid, to show what reached them and
 * that they outlive the limit.
 */
#include "platform/install/elevation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const std::filesystem::path& p, const std::string& body) {
  // The temporary stream is closed at the end of this statement. A script still open for writing
  // could fail to start with ETXTBSY.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  chmod(p.c_str(), 0700);
}

// A stand-in for pkexec that records its arguments, one per line, and exits
// with the code in the file beside it.
class FakePkexec {
 public:
  FakePkexec() {
    // The quoted "$@" keeps each argument whole, and printf repeats its format for each, so an
    // argument with spaces still fills one line. The code file is read when the script ends, so
    // exit_with must come before run.
    write_script(path(), "printf '%s\\n' \"$@\" > " + (dir_.path() / "argv").string() + "\nexit $(cat " +
                             (dir_.path() / "code").string() + ")\n");
  }
  std::filesystem::path path() const { return dir_.path() / "pkexec"; }
  void exit_with(int code) { std::ofstream(dir_.path() / "code") << code; }
  std::string argv() const { return slurp(dir_.path() / "argv"); }

 private:
  hv::testing::TempDir dir_;
};

TEST(PkexecElevatorTest, PassesEachArgumentAsItsOwnElement) {
  FakePkexec pkexec;
  pkexec.exit_with(0);
  auto elevator = pkexec_elevator(pkexec.path());
  // The space and the quotes would be split or dropped if the arguments passed through a shell.
  // The program's path comes first in the expected text because pkexec gets it as its first
  // argument.
  auto r = elevator->run("/opt/halvern-session/HalvernSession",
                         {"--run-setup", "/home/a b/it's \"here\".exe", "/x.sig", "0.4.12"}, std::chrono::seconds(10));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(pkexec.argv(),
            "/opt/halvern-session/HalvernSession\n--run-setup\n/home/a b/it's \"here\".exe\n/x.sig\n0.4.12\n");
}

TEST(PkexecElevatorTest, MapsExitCodes) {
  // Codes 2 and 3 show that a nonzero exit is still a finished run, whose code comes back
  // unchanged.
  const struct {
    int code;
    std::optional<uint32_t> want;  // none: declined
  } kCases[] = {{0, 0u}, {2, 2u}, {3, 3u}, {126, std::nullopt}, {127, std::nullopt}};
  FakePkexec pkexec;
  auto elevator = pkexec_elevator(pkexec.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    pkexec.exit_with(c.code);
    auto r = elevator->run("/bin/true", {}, std::chrono::seconds(10));
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ElevationError::kDeclined);
    }
  }
}

TEST(PkexecElevatorTest, MissingPkexecIsDeclined) {
  // Here the start itself fails, so kDeclined comes from kNotStarted and not from an exit code.
  auto r = pkexec_elevator("/nonexistent/pkexec")->run("/bin/true", {}, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ElevationError::kDeclined);
}

TEST(DirectElevatorTest, RunsWithExactlyTheGivenEnvironment) {
  hv::testing::TempDir dir;
  const auto out = dir.path() / "env";
  write_script(dir.path() / "prog", "/usr/bin/env > " + out.string() + "\nexit 5\n");
  // Set in the test's own process, so it would turn up in the output if the environment were
  // inherited.
  setenv("HV_FROM_CALLER", "1", 1);
  auto r = direct_elevator({"PATH=/usr/bin:/bin", "HV_MARK=1"})->run(dir.path() / "prog", {}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5u);
  const std::string env = slurp(out);
  // Searches for the two lines instead of comparing the whole text, since the shell may add
  // variables of its own.
  EXPECT_NE(env.find("PATH=/usr/bin:/bin\nHV_MARK=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HV_FROM_CALLER"), std::string::npos) << env;
  unsetenv("HV_FROM_CALLER");
}

TEST(DirectElevatorTest, TimeOutLeavesTheProgramRunning) {
  hv::testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  write_script(dir.path() / "prog", "echo $$ > " + pid_file.string() + "\nexec sleep 60\n");
  // The limit also gives the script a second to write its pid. Its exec keeps that pid, so the
  // file names the sleep itself.
  auto r = direct_elevator({})->run(dir.path() / "prog", {}, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ElevationError::kTimedOut);
  const pid_t pid = std::stoi(slurp(pid_file));
  // Signal 0 delivers nothing and only checks that the pid exists.
  EXPECT_EQ(kill(pid, 0), 0) << "the program was ended";
  // Otherwise the sleep would go on for the rest of its 60 seconds.
  kill(pid, SIGKILL);
}

}  // namespace
}  // namespace hv::platform
