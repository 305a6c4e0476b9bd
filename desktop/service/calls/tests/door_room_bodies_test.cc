/*
 * Checks the small request bodies and the chat query used around a room, followed by events,
 * revenue shares, contributions and chat lines. Some builders cannot fail and fall back to a
 * default or leave a member out. Others return an error when what remains would be empty or wrong.
 * The shares are the strictest, since one bad entry refuses the whole split.
 */
#include "desktop/service/calls/src/door_room_bodies.h"

#include <gtest/gtest.h>

#include "base/str_cat.h"

namespace hv::service {
namespace {

using nlohmann::json;

std::string room_outcome(const DoorBody& r) { return r ? r->dump() : r.error(); }

TEST(DoorRoomBodiesTest, SmallBodies) {
  // Anything but a real boolean counts as true, so just an explicit false turns it off.
  EXPECT_EQ(door_again_body(json{{"again", "no"}}), json({{"again", true}}));
  EXPECT_EQ(door_again_body(json{{"again", false}}), json({{"again", false}}));
  // 4.0 is refused because JSON stores it as a floating-point number, even though its value is
  // whole.
  for (const json& uid : {json(0), json(-3), json(4.0), json("7")}) {
    EXPECT_EQ(door_room_skip_body(json{{"uid", uid}}), json::object()) << uid;
  }
  EXPECT_EQ(door_room_skip_body(json{{"uid", 42}}), json({{"uid", 42}}));
  EXPECT_EQ(room_outcome(door_version_body(json{{"version", 3}})), R"({"version":3})");
  for (const json& v : {json(), json(-1), json(1.5), json("3")}) EXPECT_EQ(room_outcome(door_version_body(json{{"version", v}})), "bad version");
  // Unusable destinations are filtered out one by one and the order is kept. At most 10 remain,
  // and a value that is no list becomes an empty one.
  EXPECT_EQ(door_broadcast_body(json{{"destinations", {1, "2", 3.5, 4}}, {"page", true}, {"link", "yes"}}),
            json({{"destinations", {1, 4}}, {"page", true}}));
  EXPECT_EQ(door_broadcast_body(json{{"destinations", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}})["destinations"].size(), 10u);
  EXPECT_EQ(door_broadcast_body(json{{"destinations", 5}}), json({{"destinations", json::array()}}));
  // An unknown lifetime falls back to 24h and a label that is not text becomes empty. Long labels
  // are cut to 40.
  EXPECT_EQ(door_stream_link_body(json{{"ttl", "48h"}, {"label", 5}}), json({{"ttl", "24h"}, {"label", ""}}));
  EXPECT_EQ(door_stream_link_body(json{{"ttl", "7d"}, {"label", std::string(50, 'l')}}),
            json({{"ttl", "7d"}, {"label", std::string(40, 'l')}}));
  // The after part is present even without input, starting from 0, while rev appears just when it
  // is a whole number.
  EXPECT_EQ(door_stream_chat_query(json::object()), "?after=0");
  EXPECT_EQ(door_stream_chat_query(json{{"after", 12}, {"rev", 3}}), "?after=12&rev=3");
  EXPECT_EQ(door_stream_chat_query(json{{"after", -1}, {"rev", 1.5}}), "?after=0");
}

TEST(DoorRoomBodiesTest, Events) {
  // The first 50 entries have a kind that is not accepted and the last 10 are valid. Getting "no
  // events" shows that the list is cut to 50 before it is filtered.
  json sixty = json::array();
  for (int i = 0; i < 50; ++i) sixty.push_back({{"kind", "dance"}});
  for (int i = 0; i < 10; ++i) sixty.push_back({{"kind", "mic_on"}});
  EXPECT_EQ(room_outcome(door_events_body(json{{"events", sixty}})), "no events");
  EXPECT_EQ(room_outcome(door_events_body(json::object())), "no events");
  EXPECT_EQ(room_outcome(door_events_body(json{{"events", {{{"kind", "Mic_on"}}, 7}}})), "no events");

  // The uid and time stay with screen_ask. The same uid 42 is dropped from mic_on, so keeping it
  // depends on the kind. An unusable uid or time does not cost the event itself, but an entry that
  // is no object is skipped.
  const json events = {{{"kind", "screen_ask"}, {"uid", 42}, {"at", "2025-03-01T10:00:00Z"}},
                       {{"kind", "mic_on"}, {"uid", 42}, {"at", 5}},
                       "junk",
                       {{"kind", "control_off"}, {"uid", 0}, {"at", "yesterday"}}};
  const json want = {{"events",
                      {{{"kind", "screen_ask"}, {"uid", 42}, {"at", "2025-03-01T10:00:00Z"}},
                       {{"kind", "mic_on"}},
                       {{"kind", "control_off"}}}}};
  EXPECT_EQ(*door_events_body(json{{"events", events}}), want);
}

TEST(DoorRoomBodiesTest, Split) {
  // Shares are in hundredths of a percent, so 5000 is 50% and the sum must be 10000. Member ids
  // are parsed and written back as plain numbers, turning "+07" into "7". That is why "7" and "+7"
  // are one member twice, refused although 5000 + 5000 fits. The eleven members also add up to
  // 10000, so it is their number that fails. A missing split is sent as null, unlike an empty one.
  const struct { const char* name; json args; std::string want; } kCases[] = {
      {"none", json::object(), R"({"split":null})"},
      {"rewritten names", json{{"split", {{"12", 5000}, {"+34", 5000}}}}, R"({"split":{"12":5000,"34":5000}})"},
      {"leading zeros and sign", json{{"split", {{"+07", 10000}}}}, R"({"split":{"7":10000}})"},
      {"negative id", json{{"split", {{"-5", 10000}}}}, R"({"split":{"-5":10000}})"},
      {"sum 11000", json{{"split", {{"12", 6000}, {"34", 5000}}}}, "The shares must add up to exactly 100%."},
      {"empty", json{{"split", json::object()}}, "bad split"},
      {"not a number", json{{"split", {{"x", 10000}}}}, "bad split"},
      {"value above 10000", json{{"split", {{"1", 10001}}}}, "bad split"},
      {"fraction", json{{"split", {{"1", 5000.0}, {"2", 5000}}}}, "bad split"},
      {"id past 64 bits", json{{"split", {{"9223372036854775808", 10000}}}}, "bad split"},
      {"one member twice", json{{"split", {{"7", 5000}, {"+7", 5000}}}}, "bad split"},
      {"eleven members", json{{"split", {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}, {"6", 0}, {"7", 0},
                                         {"8", 0}, {"9", 0}, {"10", 0}, {"11", 10000}}}}, "bad split"},
      {"array", json{{"split", json::array()}}, "bad split"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(room_outcome(door_split_body(c.args)), c.want);
  }
}

TEST(DoorRoomBodiesTest, ContributionsAndChat) {
  // Names that are not accepted are dropped without an error, and repeated ones stay. An empty
  // list is valid, but a bare string is not taken as a list of one.
  EXPECT_EQ(room_outcome(door_contribution_body(json{{"contributions", {"beat", "Beat", "drums", "mix", "mix"}}})),
            R"({"contributions":["beat","mix","mix"]})");
  EXPECT_EQ(room_outcome(door_contribution_body(json{{"contributions", "beat"}})), "bad list");
  EXPECT_EQ(room_outcome(door_contribution_body(json{{"contributions", json::array()}})), R"({"contributions":[]})");

  // The surrounding blanks do not count towards the limit of 300.
  EXPECT_EQ(*door_stream_say_body(json{{"text", str_cat({" ", std::string(300, 'w'), " \t"})}}),
            json({{"text", std::string(300, 'w')}}));
  // An overlong line is refused, not cut. Two zero-width spaces leave nothing after cleaning and
  // fail like plain blanks.
  for (const json& text : {json(std::string(301, 'w')), json("\u200b\u200b"), json(5), json("   ")}) {
    EXPECT_EQ(room_outcome(door_stream_say_body(json{{"text", text}})), "bad text") << text;
  }
}

}  // namespace
}  // namespace hv::service
