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

}  // namespace
}  // namespace hv::platform
