/*
 * Checks the exact compact JSON written for report keys and for relay probe lists. Records are
 * built in memory, serialized to JSON values and printed with json_compact, so member names, their
 * order and left-out members all count.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/json.h"
#include "desktop/records/relay_probe.h"
#include "desktop/records/report_keys.h"

namespace hv::records {
namespace {

// Members come out sorted by name at both levels, not in the order they are set. The base64url
// text has no padding: 16 bytes give 22 characters and 32 bytes give 43.
TEST(ReportKeysTest, WritesSortedMembers) {
  ReportKeys k;
  k.sid = "S";
  k.gen = base64url_encode(Bytes(16, 0xfb));
  k.ticket = "tk";
  k.key = base64url_encode(Bytes(32, 0xff));
  k.frames = {{7, 5'000'000'000ull, "m", "f1"}};
  k.manifests = {{2, "mm"}};
  k.slots = {{7, 1, base64url_encode(Bytes(16, 1))}};
  EXPECT_EQ(json_compact(report_keys_serialize(k)),
            R"({"frames":[{"ctr":5000000000,"f":"f1","kid":7,"meta":"m"}],"gen":"-_v7-_v7-_v7-_v7-_v7-w",)"
            R"("key":"__________________________________________8","manifests":[{"leaf":2,"m":"mm"}],)"
            R"("sid":"S","slots":[{"key":"AQEBAQEBAQEBAQEBAQEBAQ","kid":7,"slot":1}],"ticket":"tk","v":1})");
}

TEST(ReportKeysTest, EmptyListsAreEmptyArrays) {
  EXPECT_EQ(json_compact(report_keys_serialize(ReportKeys{})),
            R"({"frames":[],"gen":"","key":"","manifests":[],"sid":"","slots":[],"ticket":"","v":1})");
}

// A failed probe loses its time: `us-2` holds 99 but no `handshake_ms` is written. A time of 0 on
// a successful probe is kept.
TEST(RelayProbeTest, WritesEntries) {
  const std::vector<RelayProbe> probes = {{"eu-1", 35, true}, {"us-2", 99, false}, {"ap", 0, true}};
  const auto out = relay_probe_list_serialize(probes, 10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json_compact(out[0]), R"({"handshake_ms":35,"ok":true,"relay":"eu-1"})");
  EXPECT_EQ(json_compact(out[1]), R"({"ok":false,"relay":"us-2"})");
  EXPECT_EQ(json_compact(out[2]), R"({"handshake_ms":0,"ok":true,"relay":"ap"})");
}

// The first entries win: of 12 probes, 0 to 9 stay.
TEST(RelayProbeTest, StopsAtMaximum) {
  std::vector<RelayProbe> probes;
  for (int i = 0; i < 12; ++i) probes.push_back({std::to_string(i), 1, true});
  const auto out = relay_probe_list_serialize(probes, 10);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[9]["relay"], "9");
  EXPECT_TRUE(relay_probe_list_serialize({}, 10).empty());
}

}  // namespace
}  // namespace hv::records
