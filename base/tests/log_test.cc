/*
 * Checks the log's line and time format, the level filter in front of a sink, and a record written
 * during static teardown, which needs a child process because it happens after main returns.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <vector>

namespace hv {
namespace {

TEST(LogTest, LineFormat) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(milliseconds(1'797'340'596'007));  // 2026-12-15 13:16:36.007
  // The level is padded to five characters, so WARN is followed by two spaces and ERROR by one.
  EXPECT_EQ(log_format_line({LogLevel::kWarn, "HalvernSession::door", "door: closed", t}),
            "2026-12-15 13:16:36.007Z WARN  HalvernSession::door: door: closed");
  EXPECT_EQ(log_format_line({LogLevel::kError, "x", "m", t}), "2026-12-15 13:16:36.007Z ERROR x: m");
  // A time before the epoch is clamped to it.
  EXPECT_EQ(log_format_time(system_clock::time_point(milliseconds(-5))), "1970-01-01 00:00:00.000Z");
}

class CaptureSink : public LogSink {
 public:
  void write(const LogRecord& r) override { lines.push_back(std::string(r.target) + "|" + std::string(r.message)); }
  std::vector<std::string> lines;
};

TEST(LogTest, SinkGetsInfoAndAboveOnly) {
  auto sink = std::make_shared<CaptureSink>();
  log_set_sink(sink);
  log_info("hv_engine::net", "relay: {} up", 3);
  log_debug("hv_engine::net", "noise {}", 1);
  log_error("hv_engine::net", "relay: down");
  // Detaches the sink so that later tests do not log into it.
  log_set_sink(nullptr);
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"hv_engine::net|relay: 3 up", "hv_engine::net|relay: down"}));
}

TEST(LogTest, ARecordDuringStaticTeardownStillReachesTheSink) {
  // 2>&1 puts stderr into the pipe as well, since popen reads only stdout.
  FILE* child = ::popen(HV_LOG_AT_EXIT " 2>&1", "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, child)) output.append(buf, n);
  const int status = ::pclose(child);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("hv_test::exit: exit: late record"), std::string::npos) << output;
}

}  // namespace
}  // namespace hv
