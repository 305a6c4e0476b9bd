#include "desktop/shell/applog.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& p) { return read_file(p, 8 << 20).value_or("<missing>"); }

LogRecord record(LogLevel level, std::string_view target, std::string_view message) {
  // 2026-12-15 18:16:36.123 UTC
  return LogRecord{level, target, message, Clock::WallTime(std::chrono::milliseconds(1797358596123))};
}

TEST(AppLogTest, LineFormAndFilters) {
  EXPECT_EQ(applog_line(record(LogLevel::kWarn, "HalvernSession::door", "quitting: closed the open door")),
            "2026-12-15 18:16:36.123Z WARN  HalvernSession::door: quitting: closed the open door\n");
  EXPECT_EQ(applog_line(record(LogLevel::kError, "hv_engine::session", "x")),
            "2026-12-15 18:16:36.123Z ERROR hv_engine::session: x\n");
  EXPECT_EQ(applog_line(record(LogLevel::kInfo, "HalvernSession", "y")),
            "2026-12-15 18:16:36.123Z INFO  HalvernSession: y\n");
  EXPECT_EQ(applog_line(record(LogLevel::kDebug, "HalvernSession", "never")), "");
  for (const char* layer : {"hv_platform::webview", "hv_platform::window::gtk", "hv_engine::websocket", "hv_engine::tls"})
    EXPECT_EQ(applog_line(record(LogLevel::kError, layer, "their own")), "") << layer;
  EXPECT_NE(applog_line(record(LogLevel::kInfo, "hv_engine::net", "kept")), "");
  EXPECT_EQ(log_format_time(Clock::WallTime(-5s)), "1970-01-01 00:00:00.000Z");
}

TEST(AppLogTest, RotatesBeforeTheLineAfterTheOneThatCrossedTheLimit) {
  hv::testing::TempDir dir;
  const auto logs = dir.path() / "logs";
  LogFile log(logs);
  ASSERT_TRUE(log.is_open());
  std::filesystem::create_directories(logs);
  ASSERT_TRUE(write_file_atomic(logs / kOldLogName, "an older copy\n").ok());
  // Exactly at the limit: not rotated.
  log.write(std::string(kMaxLogLen - 1, 'a') + "\n");
  log.write("b\n");
  EXPECT_EQ(std::filesystem::file_size(logs / kLogName), kMaxLogLen + 2);
  EXPECT_EQ(read(logs / kOldLogName), "an older copy\n");
  // Over it: the next line starts a fresh file, the full one replaces the older copy.
  log.write("c\n");
  EXPECT_EQ(read(logs / kLogName), "c\n");
  EXPECT_EQ(std::filesystem::file_size(logs / kOldLogName), kMaxLogLen + 2);
}

TEST(AppLogTest, OneByteOverTheLimitRotates) {
  hv::testing::TempDir dir;
  LogFile exact(dir.path() / "exact");
  exact.write(std::string(kMaxLogLen, 'a'));
  exact.write("next\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "exact" / kOldLogName));
  LogFile over(dir.path() / "over");
  over.write(std::string(kMaxLogLen + 1, 'a'));
  over.write("next\n");
  EXPECT_EQ(read(dir.path() / "over" / kLogName), "next\n");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "over" / kOldLogName), kMaxLogLen + 1);
}

TEST(AppLogTest, AppendsToAnExistingLogAndSurvivesAMissingFolder) {
  hv::testing::TempDir dir;
  {
    LogFile first(dir.path());
    first.write("one\n");
  }
  LogFile second(dir.path());
  second.write("two\n");
  EXPECT_EQ(read(dir.path() / kLogName), "one\ntwo\n");
  LogFile nowhere("/proc/no-such-place/logs");
  EXPECT_FALSE(nowhere.is_open());
  nowhere.write("dropped\n");  // no file, no crash
}

}  // namespace
}  // namespace hv::shell
