/*
 * Checks which environment variables choose the data directories, and that whole-file writes are
 * atomic. The first tests change the process environment, so each variable is unset or put back
 * before the test ends, or later tests would see it. The file tests work inside a temporary
 * directory of their own.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv {
namespace {

TEST(EnvTest, DataDirFollowsAppdataThenXdg) {
  ::setenv("APPDATA", "/tmp/roaming", 1);
  // The directory need not exist: only the composed path is compared.
  EXPECT_EQ(app_data_dir(), std::filesystem::path("/tmp/roaming") / kAppIdentifier);
  ::unsetenv("APPDATA");
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(app_data_dir(), std::filesystem::path("/tmp/xdg") / kAppIdentifier);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(EnvTest, LocalDataDirFollowsLocalAppdataThenXdgThenHome) {
  const char* home = std::getenv("HOME");
  // Copied because the setenv of HOME below can invalidate the pointer from getenv.
  std::string saved_home = home ? home : "";
  ::setenv("LOCALAPPDATA", "/tmp/local", 1);
  EXPECT_EQ(local_data_dir(), std::filesystem::path("/tmp/local") / kAppIdentifier);
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(local_data_dir(), std::filesystem::path("/tmp/xdg-data") / kAppIdentifier);
  ::setenv("XDG_DATA_HOME", "", 1);
  ::setenv("HOME", "/tmp/home", 1);
  // XDG_DATA_HOME is set but empty here, which must count as unset and fall through to HOME.
  EXPECT_EQ(local_data_dir(), std::filesystem::path("/tmp/home/.local/share") / kAppIdentifier);
  ::unsetenv("XDG_DATA_HOME");
  // An unset HOME is restored as unset, not as an empty string.
  if (home) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
}

TEST(FileIoTest, AtomicWriteReplacesAndReadCaps) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "one"));
  ASSERT_TRUE(write_file_atomic(path, "two!"));
  EXPECT_EQ(*read_file(path, 100), "two!");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
  // The file holds four bytes, so a cap of 3 gives an error rather than the first three bytes.
  EXPECT_EQ(read_file(path, 3).error(), "too large");
  EXPECT_EQ(read_file(dir.path() / "none", 3).error(), "not found");
  // A missing parent directory is not created.
  EXPECT_FALSE(write_file_atomic(dir.path() / "no-such-dir" / "f", "x"));
}

// Two instances rewriting one file at once: every read sees one writer's
// whole text, and no temporary is left behind.
TEST(FileIoTest, ConcurrentAtomicWritersNeverInterleave) {
  testing::TempDir dir;
  const auto path = dir.path() / "ui.txt";
  // Different letters and lengths make a mixed, cut or overlong result differ from both texts.
  const std::string texts[2] = {std::string(50000, 'a'), std::string(70000, 'b')};
  // The file must exist before the first read, which may come before either writer has run.
  ASSERT_TRUE(write_file_atomic(path, texts[0]));
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        if (!write_file_atomic(path, texts[w])) failed = true;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The cap of 1048576 bytes is far above the longer text, so size cannot fail the read.
    const auto now = read_file(path, 1 << 20);
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == texts[0] || *now == texts[1]);
  }
  for (auto& t : writers) t.join();
  // Read after the joins, when both writers are done; the count below needs that too, as a running
  // writer could still have a temporary file there.
  EXPECT_FALSE(failed);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace hv
