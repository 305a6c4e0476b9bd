/*
 * Tests that starts sharing a folder agree on one first instance, and that later ones pass their
 * arguments to it. acquire() tells through its outcome which role a start got; the first then
 * receives arguments through a handler. The other tests cover the folder's mode and name and the
 * byte form in which arguments travel.
 */
#include "platform/webview/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

using Args = std::vector<std::string>;

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Args> got;
  void add(Args a) {
    std::lock_guard lock(mu);
    got.push_back(std::move(a));
    cv.notify_all();
  }
  // Gives up after ten seconds and returns what has come, so a lost message fails the comparison
  // instead of hanging the test.
  std::vector<Args> wait(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

TEST(SingleInstanceTest, LaterStartsHandTheirArgumentsToTheFirst) {
  testing::TempDir dir;
  const auto folder = dir.path() / "instance";
  SingleInstance::Outcome outcome{};
  auto first = SingleInstance::acquire(folder, {"prog"}, outcome);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(outcome, SingleInstance::Outcome::kFirst);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A start before the handler is set is kept and handed over with it.
  auto second = SingleInstance::acquire(folder, {"prog", "halvern-session://join/a"}, outcome);
  ASSERT_TRUE(second.ok()) << second.error();
  // A start that handed over succeeds with a null instance, so callers must look at the outcome
  // and not at ok() alone.
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(outcome, SingleInstance::Outcome::kHandedOver);
  Inbox inbox;
  (*first)->set_handler([&](Args a) { inbox.add(std::move(a)); });
  auto third = SingleInstance::acquire(folder, {"prog"}, outcome);
  ASSERT_TRUE(third.ok());
  // The kept start comes before the one made after the handler was set.
  EXPECT_EQ(inbox.wait(2), (std::vector<Args>{{"prog", "halvern-session://join/a"}, {"prog"}}));

  // Once the first has ended, the next start is the first again.
  first->reset();
  auto again = SingleInstance::acquire(folder, {"prog"}, outcome);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(outcome, SingleInstance::Outcome::kFirst);
}

TEST(SingleInstanceTest, RefusesAFolderOthersCanReach) {
  testing::TempDir dir;
  const auto folder = dir.path() / "open";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask; chmod makes it exactly 0755 whatever the umask is.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  SingleInstance::Outcome outcome{};
  auto r = SingleInstance::acquire(folder, {"prog"}, outcome);
  ASSERT_FALSE(r.ok());
  // An existing folder with a wider mode is an error.
  EXPECT_EQ(r.error(), "instance folder is not private");
}

TEST(SingleInstanceTest, FolderIsNamedAfterTheDataFolder) {
  const auto a = single_instance_folder("/home/u/.config/app.halvern.session");
  // The path is normalised before it is named, and the whole of it counts: the same last part
  // under another parent gives another name.
  EXPECT_EQ(a, single_instance_folder("/home/u/.config/./app.halvern.session"));
  EXPECT_NE(a, single_instance_folder("/tmp/member2/app.halvern.session"));
  EXPECT_EQ(a.filename().string().rfind("halvern-session-", 0), 0u);
}

TEST(SingleInstanceTest, ArgumentReaderBounds) {
  // Each argument ends with a NUL, so spaces need no quoting.
  EXPECT_EQ(*handed_args_parse(handed_args_encode({"a", "", "b c"})), (Args{"a", "", "b c"}));
  EXPECT_EQ(*handed_args_parse(""), Args{});
  // The explicit length 3 keeps the bytes after the inner NUL, leaving b without its end. 65 NULs
  // are 65 empty arguments, one above the limit. The size limit counts the closing NUL, so
  // kMaxHandedBytes letters plus a NUL are one too many, while one letter fewer passes below.
  const struct {
    const char* name;
    std::string bytes;
    const char* want;
  } kCases[] = {
      {"no NUL at the end", std::string("a\0b", 3), "cut short"},
      {"65 arguments", std::string(65, '\0'), "too many arguments"},
      {"one byte too many", std::string(kMaxHandedBytes, 'x') + std::string(1, '\0'), "too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = handed_args_parse(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(handed_args_parse(std::string(64, '\0')).ok());
  EXPECT_TRUE(handed_args_parse(std::string(kMaxHandedBytes - 1, 'x') + std::string(1, '\0')).ok());
}

}  // namespace
}  // namespace hv::platform
