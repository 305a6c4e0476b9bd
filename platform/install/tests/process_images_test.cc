/*
 * Checks the naming rules on a made-up proc tree in a temporary folder, then looks for the test's
 * own process in the real one. A folder that doesn't exist must give an empty list.
 */
#include "platform/install/process_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

void put(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(ProcessImagesTest, ReadsFirstArgumentThenComm) {
  hv::testing::TempDir proc;
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the bytes after the first NUL are written too; a plain
  // literal would stop there.
  put(proc.path() / "101/cmdline", "/usr/bin/reaper\0-nosplash\0"sv);
  put(proc.path() / "102/cmdline", "Ableton Live 12 Suite.exe\0"sv);
  put(proc.path() / "103/cmdline", ""sv);  // a kernel thread
  put(proc.path() / "103/comm", "kworker/0:1\n"sv);
  put(proc.path() / "self/cmdline", "/usr/bin/ignored\0"sv);
  std::filesystem::create_directories(proc.path() / "104");  // ended while listed
  auto names = process_image_names(proc.path());
  // directory_iterator promises no order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  // "kworker/0:1" keeps its slash because folders are cut only from the cmdline name. "self" is
  // not a number and 104 has no files, so neither appears.
  EXPECT_EQ(names, (std::vector<std::string>{"Ableton Live 12 Suite.exe", "kworker/0:1", "reaper"}));
}

TEST(ProcessImagesTest, SeesThisProcessInTheRealList) {
  const auto names = process_image_names();
  // Holds only while the test binary is built under this name.
  EXPECT_NE(std::find(names.begin(), names.end(), "hv_platform_install_tests"), names.end());
}

TEST(ProcessImagesTest, MissingFolderGivesNothing) { EXPECT_TRUE(process_image_names("/nonexistent/proc").empty()); }

}  // namespace
}  // namespace hv::platform
