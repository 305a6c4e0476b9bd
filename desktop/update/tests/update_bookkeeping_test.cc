/*
 * Tests the two JSON records kept across updates: the pending record, whose phase goes from
 * Swapped to Confirmed, and the memory of the highest version seen and the bad ones, from which
 * the update floor is derived. Each test writes a file, runs one step and compares what is then on
 * disk. In both cases a record that can't be read must not stop the program.
 */
#include "desktop/update/update_bookkeeping.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::update {
namespace {

const Version kRunning{0, 4, 12};

// state is the path the record names as its own, which need not be the path it is read from. It is
// inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string pending_json(const std::string& state, const std::string& phase) {
  return R"({"layout":{"install":"/i","staging":"/s","backup":"/b","state":")" + state + R"("},)"
         R"("new_version":"0.5.0","old_version":"0.4.12","phase":")" + phase + R"(","exe_rel":"x.exe"})";
}

TEST(UpdateBookkeepingTest, ConfirmsOnlySwappedRecordsAtTheirStatePath) {
  hv::testing::TempDir dir;
  const auto read_path = dir.path() / "update-pending.json";
  // The folder "other" doesn't exist yet, so confirming also has to create it.
  const auto state = dir.path() / "other" / "update-pending.json";
  ASSERT_TRUE(write_file_atomic(read_path, pending_json(state.string(), "Swapped")));
  EXPECT_TRUE(update_confirm_pending(read_path));
  EXPECT_EQ(update_pending_load(read_path)->phase, InstallPhase::kSwapped);  // the file read stays as it was
  const auto confirmed = update_pending_load(state);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->phase, InstallPhase::kConfirmed);
  EXPECT_EQ(confirmed->layout.install, "/i");
  // The new content goes through a temporary file, which must be gone once the write has
  // succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other" / "update-pending.tmp"));
  const std::string text = *read_file(state, 4096);
  // The record is written with two-space indents and no newline at the end.
  EXPECT_EQ(text.substr(0, 28), "{\n  \"layout\": {\n    \"install");
  EXPECT_EQ(text.back(), '}');

  // Only the exact word "Swapped" may be confirmed; the lower-case form shows that case counts.
  // Each record names its own path as state, so an unwanted write would show in the comparison.
  for (const char* phase : {"Staged", "Confirmed", "RolledBack", "swapped"}) {
    SCOPED_TRACE(phase);
    const auto p = dir.path() / (std::string(phase) + ".json");
    ASSERT_TRUE(write_file_atomic(p, pending_json(p.string(), phase)));
    const std::string before = *read_file(p, 4096);
    EXPECT_FALSE(update_confirm_pending(p));
    EXPECT_EQ(*read_file(p, 4096), before);
  }
  EXPECT_FALSE(update_confirm_pending(dir.path() / "none.json"));
  // A repeated key makes the whole record unreadable instead of one value winning.
  ASSERT_TRUE(write_file_atomic(dir.path() / "dup.json", R"({"layout":{},"layout":{}})"));
  EXPECT_FALSE(update_pending_load(dir.path() / "dup.json"));
}

TEST(UpdateBookkeepingTest, MemoryRisesToTheRunningVersion) {
  // An unusable highest is replaced while the bad list is kept. Without a bad list the whole
  // record counts as unreadable, so in "only highest" even 0.9.0 is dropped and the memory starts
  // again from the running 0.4.12.
  const struct { const char* name; const char* file; const char* want; } kCases[] = {
      {"higher kept", R"({"highest":"0.5.0","bad":["0.4.9"]})", R"({"highest":"0.5.0","bad":["0.4.9"]})"},
      {"empty", R"({"highest":"","bad":["0.4.9"]})", R"({"highest":"0.4.12","bad":["0.4.9"]})"},
      {"not a version", R"({"bad":["x"],"highest":"abc"})", R"({"highest":"0.4.12","bad":["x"]})"},
      {"lower", R"({"highest":"0.4.11","bad":[]})", R"({"highest":"0.4.12","bad":[]})"},
      {"only highest", R"({"highest":"0.9.0"})", R"({"highest":"0.4.12","bad":[]})"},
      {"not json", "{", R"({"highest":"0.4.12","bad":[]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hv::testing::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / "update-memory.json", c.file));
    update_bookkeeping_step(dir.path(), false, kRunning);
    EXPECT_EQ(*read_file(dir.path() / "update-memory.json", 4096), c.want);
  }
  hv::testing::TempDir fresh;
  // The data folder is missing here, so the step has to create it before saving.
  update_bookkeeping_step(fresh.path() / "new", true, kRunning);
  EXPECT_EQ(update_memory_load(fresh.path() / "new" / "update-memory.json"), (Memory{"0.4.12", {}}));
}

TEST(UpdateBookkeepingTest, FloorAndWriteFailure) {
  // The floor is the higher of the remembered and the running version; a remembered text that
  // isn't a version is ignored.
  EXPECT_EQ(update_floor({"0.5.0", {}}, kRunning), (Version{0, 5, 0}));
  EXPECT_EQ(update_floor({"0.4.1", {}}, kRunning), kRunning);
  EXPECT_EQ(update_floor({"junk", {}}, kRunning), kRunning);
  // /dev/full is a device and not a folder, so nothing can be created below it, even by root.
  EXPECT_FALSE(update_memory_save({"1.0.0", {}}, "/dev/full/update-memory.json"));
}

}  // namespace
}  // namespace hv::update
