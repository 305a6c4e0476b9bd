#include "platform/sound_capture/src/process_tree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::platform {
namespace {

TEST(ProcessTreeTest, ChildIsInItsParentsTreeAndNotTheOtherWay) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays alive until the parent closes its end.
    char c;
    ::close(fds[1]);
    (void)::read(fds[0], &c, 1);
    ::_exit(0);
  }
  ::close(fds[0]);
  EXPECT_EQ(process_parent(static_cast<uint32_t>(child)), self);
  EXPECT_TRUE(process_in_tree(static_cast<uint32_t>(child), self));
  EXPECT_TRUE(process_in_tree(self, self));
  EXPECT_FALSE(process_in_tree(self, static_cast<uint32_t>(child)));
  EXPECT_FALSE(process_in_tree(1, self));
  EXPECT_EQ(process_exe_path(static_cast<uint32_t>(child)), process_exe_path(self));
  ::close(fds[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  EXPECT_EQ(process_parent(static_cast<uint32_t>(child)), std::nullopt);
  EXPECT_EQ(process_exe_path(static_cast<uint32_t>(child)), std::nullopt);
  EXPECT_FALSE(process_in_tree(static_cast<uint32_t>(child), self));
}

// What /proc shows of a process, and the application it is listed as.
TEST(ProcessTreeTest, AppPathLooksThroughWineAndPython) {
  const struct {
    const char* exe;
    const char* comm;
    std::vector<std::string> args;
    const char* want;
  } kCases[] = {
      {"/usr/lib/ardour7/ardour-7.3.0~ds0", "ardour-7.3.0~ds", {"/usr/lib/ardour7/ardour-7.3.0~ds0"},
       "/usr/lib/ardour7/ardour-7.3.0~ds0"},
      {"/usr/bin/qtractor", "qtractor", {"qtractor", "song.qtr"}, "/usr/bin/qtractor"},
      // Wine sets the command line to the Windows program's path.
      {"/usr/lib/wine/wine64-preloader", "reaper.exe", {"C:\\Program Files\\REAPER (x64)\\reaper.exe"},
       "C:\\Program Files\\REAPER (x64)\\reaper.exe"},
      {"/usr/bin/wine-preloader", "FL64.exe", {"C:\\FL\\FL64.exe", "/S"}, "C:\\FL\\FL64.exe"},
      {"/opt/wine-staging/bin/wine64", "Cubase13.exe", {}, "Cubase13.exe"},
      {"/usr/bin/wine64", "wine64", {"/usr/bin/wine64"}, "/usr/bin/wine64"},
      // Carla's front end names itself; a script that does not is known by its path.
      {"/usr/bin/python3.11", "carla", {"/usr/bin/python3", "/usr/share/carla/carla"}, "carla"},
      {"/usr/bin/python3.11", "python3", {"python3", "-u", "/usr/share/carla/carla-rack"},
       "/usr/share/carla/carla-rack"},
      {"/usr/bin/python3.11", "python3", {"python3"}, "/usr/bin/python3.11"},
      {"/usr/bin/pythonista", "pythonista", {"pythonista", "x"}, "/usr/bin/pythonista"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(app_path_from_proc(c.exe, c.comm, c.args), c.want);
  }
  // A plain program is its executable.
  EXPECT_EQ(process_app_path(static_cast<uint32_t>(::getpid())), process_exe_path(static_cast<uint32_t>(::getpid())));
}

}  // namespace
}  // namespace hv::platform
