/*
 * Feeds JSON peer lists to e2e_peer_record_parse and checks the two results it fills: the map from
 * peer id to uid and the host's fields. The two follow different rules. An array replaces the map
 * outright, while the host fields carry over from call to call and change one by one. Expected
 * hosts are written as name, uid, peer id.
 */
#include "desktop/e2e/peer_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hv::e2e {
namespace {

using nlohmann::json;

// Leaves out "host" and "name" unless they are asked for, so a plain record has only peer and uid,
// and an absent key is tested rather than a false or null one.
json record(uint32_t peer, int64_t uid, bool host = false, const char* name = nullptr) {
  json r = {{"peer", peer}, {"uid", uid}};
  if (host) r["host"] = true;
  if (name) r["name"] = name;
  return r;
}

TEST(PeerRecordParseTest, MapsTheFirst64EntriesAndFindsTheHostAnywhere) {
  json list = json::array();
  // Entry 67 lies past the 64 that are mapped, so finding it shows that the host search runs on
  // after the map is full.
  for (uint32_t i = 1; i <= 70; ++i) list.push_back(record(i, 1000 + i, i == 67, i == 67 ? "Late host" : nullptr));
  DawHostFields host;
  PeerUidMap peers;
  e2e_peer_record_parse(host, peers, list);
  EXPECT_EQ(peers.size(), 64u);
  EXPECT_EQ(peers.at(64), 1064);
  EXPECT_FALSE(peers.contains(65));
  EXPECT_EQ(host, (DawHostFields{"Late host", 1067, 67}));
}

TEST(PeerRecordParseTest, FirstHostWinsAndTheHostPeerStaysOnceSet) {
  DawHostFields host;
  PeerUidMap peers;
  e2e_peer_record_parse(host, peers, json::array({record(5, 50, true, "Ann"), record(6, 60, true, "Bob")}));
  EXPECT_EQ(host, (DawHostFields{"Ann", 50, 5}));
  // A later list names another host: its uid and name are taken, its peer id is not.
  e2e_peer_record_parse(host, peers, json::array({record(6, 60, true, "Bob")}));
  EXPECT_EQ(host, (DawHostFields{"Bob", 60, 5}));
  // No host: only the uid is cleared.
  e2e_peer_record_parse(host, peers, json::array({record(7, 70)}));
  EXPECT_EQ(host, (DawHostFields{"Bob", 0, 5}));
  EXPECT_EQ(peers, (PeerUidMap{{7, 70}}));
}

TEST(PeerRecordParseTest, SkipsMistypedFields) {
  // A mistyped field drops only what depends on it. With uid 1.5 the entry is not mapped, yet its
  // name "A" and peer 1 still reach the host, whose uid is 0.
  const struct {
    const char* name;
    const char* list;
    PeerUidMap want_peers;
    DawHostFields want_host;
  } kCases[] = {
      {"fractional uid", R"([{"peer":1,"uid":1.5,"host":true,"name":"A"}])", {}, {"A", 0, 1}},
      {"uid past int64", R"([{"peer":1,"uid":9223372036854775808,"host":true}])", {}, {"", 0, 1}},
      {"negative uid is kept", R"([{"peer":1,"uid":-4}])", {{1, -4}}, {"", 0, 0}},
      {"negative peer", R"([{"peer":-1,"uid":4,"host":true}])", {}, {"", 4, 0}},
      {"peer keeps its low 32 bits", R"([{"peer":4294967297,"uid":4}])", {{1, 4}}, {"", 0, 0}},
      {"host as text", R"([{"peer":1,"uid":4,"host":"true"}])", {{1, 4}}, {"", 0, 0}},
      {"name not text", R"([{"peer":1,"uid":4,"host":true,"name":7}])", {{1, 4}}, {"", 4, 1}},
      {"entries not objects", R"([3,"x",null,{"peer":2,"uid":9}])", {{2, 9}}, {"", 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DawHostFields host;
    // The entry for peer 99 must be gone after each parse, even where the list yields no peers.
    PeerUidMap peers{{99, 99}};
    e2e_peer_record_parse(host, peers, json::parse(c.list));
    EXPECT_EQ(peers, c.want_peers);
    EXPECT_EQ(host, c.want_host);
  }
}

TEST(PeerRecordParseTest, NotAnArrayChangesNothingAndLongNamesAreCut) {
  DawHostFields host{"Old", 3, 4};
  PeerUidMap peers{{1, 2}};
  for (const char* text : {R"({"peer":1})", "null", R"("peers")"}) e2e_peer_record_parse(host, peers, json::parse(text));
  EXPECT_EQ(host, (DawHostFields{"Old", 3, 4}));
  EXPECT_EQ(peers, (PeerUidMap{{1, 2}}));

  // The limit counts characters, not bytes: 63 letters and one two-byte character make 64
  // characters in 65 bytes, and the cut doesn't split a character.
  const std::string name = std::string(63, 'a') + "\u00e9\u00e9";  // 65 characters, the last two of two bytes
  e2e_peer_record_parse(host, peers, json::array({record(1, 2, true, name.c_str())}));
  EXPECT_EQ(host.host_name, std::string(63, 'a') + "\u00e9");
}

}  // namespace
}  // namespace hv::e2e
