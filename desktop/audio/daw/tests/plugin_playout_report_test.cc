/*
 * Checks when a plug-in's playout report yields a delay and when it yields nothing. The first test
 * passes report texts straight to the parser with a fixed session and time; the second goes
 * through a file in a temporary directory, where the size of the file also counts. In both, a
 * rejected report shows up as an empty optional.
 */
#include "desktop/audio/daw/src/plugin_playout_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace hv::audio {
namespace {

// Milliseconds, equal to the ts in most reports below, so changing it means shifting those
// literals too.
constexpr uint64_t kNow = 1'765'000'000'000;

// Limits are tested from both sides: ts 1765000003000 is 3000 ahead of kNow and passes, one more
// fails; delays 0 and 5000 pass, -1 and 5000.5 fail.
TEST(PluginPlayoutReportTest, TakesOnlyAFreshReportOfThisSession) {
  const struct {
    const char* name;
    std::string text;
    std::optional<double> want;
  } kCases[] = {
      {"valid", R"({"sid":"S1","ts":1765000000000,"delayMs":85.5,"extra":[1]})", 85.5},
      {"delay 5000", R"({"sid":"S1","ts":1765000000000,"delayMs":5000})", 5000.0},
      {"delay 0", R"({"sid":"S1","ts":1765000000000,"delayMs":0})", 0.0},
      {"ts 3000 ahead", R"({"sid":"S1","ts":1765000003000,"delayMs":1})", 1.0},
      {"ts 3000 behind", R"({"sid":"S1","ts":1764999997000,"delayMs":1})", 1.0},
      {"ts 3001 ahead", R"({"sid":"S1","ts":1765000003001,"delayMs":1})", std::nullopt},
      {"ts 3001 behind", R"({"sid":"S1","ts":1764999996999,"delayMs":1})", std::nullopt},
      {"another session", R"({"sid":"S2","ts":1765000000000,"delayMs":1})", std::nullopt},
      {"sid not text", R"({"sid":1,"ts":1765000000000,"delayMs":1})", std::nullopt},
      {"delay 5000.5", R"({"sid":"S1","ts":1765000000000,"delayMs":5000.5})", std::nullopt},
      {"delay -1", R"({"sid":"S1","ts":1765000000000,"delayMs":-1})", std::nullopt},
      {"delay text", R"({"sid":"S1","ts":1765000000000,"delayMs":"85"})", std::nullopt},
      {"delay missing", R"({"sid":"S1","ts":1765000000000})", std::nullopt},
      {"ts fractional", R"({"sid":"S1","ts":1765000000000.5,"delayMs":1})", std::nullopt},
      {"ts negative", R"({"sid":"S1","ts":-1,"delayMs":1})", std::nullopt},
      {"not an object", R"(["S1",1765000000000,1])", std::nullopt},
      {"bad JSON", R"({"sid":"S1",)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_playout_parse(c.text, "S1", kNow), c.want);
  }
}

TEST(PluginPlayoutReportTest, ReadsTheFileOfAtMost4096Bytes) {
  testing::TempDir dir;
  // Has to precede the loop, which creates the file.
  EXPECT_EQ(plugin_playout_read(dir.path(), "S1", kNow), std::nullopt);  // no file
  const std::string report = R"({"sid":"S1","ts":1765000000000,"delayMs":42})";
  for (size_t len : {size_t{4096}, size_t{4097}}) {
    SCOPED_TRACE(len);
    // Trailing spaces keep the JSON valid, so only length decides: the 44-byte report gets 4052 or
    // 4053 spaces. The temporary stream closes at the end of the statement, flushing before the
    // read, and each opening truncates the previous file.
    std::ofstream(dir.path() / kPluginPlayoutFile) << report << std::string(len - report.size(), ' ');
    EXPECT_EQ(plugin_playout_read(dir.path(), "S1", kNow), len == 4096 ? std::optional(42.0) : std::nullopt);
  }
}

}  // namespace
}  // namespace hv::audio
