/*
 * Runs relay_parse_move over tables of JSON messages, one of moves that must be taken and one of
 * moves that must be refused. Both use kServiceDomain as the domain, and SCOPED_TRACE names the
 * message that failed.
 */
#include "desktop/relay/policy/relay_move.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/relay/policy/net_environment.h"

namespace hv::relay {
namespace {

using nlohmann::json;

TEST(RelayMoveTest, TakesValidMoves) {
  // The ids cover both sides of the limit: 16 letters are kept, while 17 letters, capitals or an
  // underscore leave relay_id empty without refusing the move. The largest epoch checks that no
  // bits are lost, and the two "media" cases show the suffix replaced and an unknown path kept.
  const struct {
    const char* text;
    RelayMove want;
  } kCases[] = {
      {R"({"t":"move","epoch":7,"relay":"eu-2","ws":"wss://eu2.halvern.app/session/ws"})",
       {"eu-2", 7, "wss://eu2.halvern.app/session/ws"}},
      {R"({"t":"move","epoch":0,"relay":"EU2","ws":"wss://eu2.halvern.app/session/ws"})",
       {"", 0, "wss://eu2.halvern.app/session/ws"}},
      {R"({"t":"move","epoch":1,"relay":"a_b","media":"wss://eu2.halvern.app/session/media"})",
       {"", 1, "wss://eu2.halvern.app/session/ws"}},
      {R"({"t":"move","epoch":18446744073709551615,"relay":"abcdefghijklmnopq","ws":"wss://halvern.app/x"})",
       {"", UINT64_MAX, "wss://halvern.app/x"}},
      {R"({"t":"move","epoch":2,"relay":"abcdefghijklmnop","media":"wss://m.halvern.app/other"})",
       {"abcdefghijklmnop", 2, "wss://m.halvern.app/other"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto m = relay_parse_move(json::parse(c.text), kServiceDomain);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, c.want);
  }
}

TEST(RelayMoveTest, RefusesInvalidMoves) {
  // Apart from the array, each message has one thing wrong, so a failure points to one rule. The
  // last has a valid "ws" and is refused for its "media" alone.
  const char* kCases[] = {
      R"([1])",
      R"({"t":"moved","epoch":1,"ws":"wss://eu2.halvern.app/session/ws"})",
      R"({"t":"move","epoch":-1,"ws":"wss://eu2.halvern.app/session/ws"})",
      R"({"t":"move","epoch":2.5,"ws":"wss://eu2.halvern.app/session/ws"})",
      R"({"t":"move","epoch":"3","ws":"wss://eu2.halvern.app/session/ws"})",
      R"({"t":"move","ws":"wss://eu2.halvern.app/session/ws"})",
      R"({"t":"move","epoch":1})",
      R"({"t":"move","epoch":1,"media":""})",
      R"({"t":"move","epoch":1,"ws":"ws://eu2.halvern.app/session/ws"})",
      R"({"t":"move","epoch":1,"ws":"wss://evil.example/session/ws"})",
      R"({"t":"move","epoch":1,"ws":"wss://eu2.halvern.app/session/ws","media":"wss://evil.example/m"})",
  };
  for (const char* c : kCases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(relay_parse_move(json::parse(c), kServiceDomain));
  }
}

}  // namespace
}  // namespace hv::relay
