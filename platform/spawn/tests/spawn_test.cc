#include "platform/spawn/spawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/notifier.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

TEST(SpawnUnwaitedTest, TheProgramRunsAndIsNoChildOfOurs) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hv-spawn-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(file);
  // The shell writes its parent's id whole (moved into place), then lingers
  // a little, so that it is still running when we look for our children.
  ASSERT_TRUE(spawn_unwaited({"sh", "-c", R"(echo $PPID > "$0.tmp" && mv "$0.tmp" "$0"; sleep 0.2)", file.string()},
                             /*search_path=*/true)
                  .ok());
  const auto deadline = std::chrono::steady_clock::now() + hv::testing::kWaitBound;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // No child is left for us to wait for: neither the go-between nor the program.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::ifstream in(file);
  pid_t parent = 0;
  ASSERT_TRUE(in >> parent);
  EXPECT_NE(parent, ::getpid());
  std::filesystem::remove(file);
}

TEST(SpawnUnwaitedTest, AProgramThatCannotStartFailsWithTheSystemsText) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool search_path;
    std::string want;
  } kCases[] = {
      {"no such path", {"/nonexistent/hv-program"}, false, std::strerror(ENOENT)},
      {"not on PATH", {"hv-no-such-program"}, true, std::strerror(ENOENT)},
      {"a folder", {"/"}, false, std::strerror(EACCES)},
      {"empty", {}, false, std::strerror(EINVAL)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = spawn_unwaited(c.argv, c.search_path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace hv::platform
