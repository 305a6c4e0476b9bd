/*
 * Checks how single arguments are read out of JSON and how free text is cleaned. Ids and lists
 * come back as a value or a short error text, and a wrong JSON type gives such an error too. The
 * text cleaners have no error path: they return what is left, possibly an empty string.
 */
#include "desktop/service/calls/src/door_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::service {
namespace {

using nlohmann::json;

std::string error_or_ok(const DoorList& r) { return r ? "ok" : r.error(); }

TEST(DoorArgsTest, Ids) {
  // A session id is 22 characters long. The rows ending in + and / have that length too, so they
  // fail on the alphabet alone.
  const std::string sid(22, 'A');
  EXPECT_EQ(*door_arg_sid(json{{"sid", sid}}), sid);
  for (const json& bad : {json(std::string(21, 'A') + "+"), json(std::string(21, 'A') + "/"), json(std::string(21, 'a')),
                          json(std::string(23, 'a')), json(12), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(door_arg_sid(json{{"sid", bad}}).error(), "bad session");
  }
  EXPECT_EQ(door_arg_sid(json::array({sid})).error(), "bad session");  // args not an object
  // A door id has 12 characters and a stream link id 11, from the same letters, digits, - and _.
  // The length is what tells the two apart.
  EXPECT_TRUE(is_door_id("Ab-_0123456z"));
  EXPECT_FALSE(is_door_id("Ab-_0123456"));
  EXPECT_TRUE(is_stream_link_id("Ab-_0123456"));
  EXPECT_FALSE(is_door_id("Ab-_012345.z"));
  EXPECT_EQ(door_arg_id(json{{"id", "Ab-_0123456"}}).error(), "bad id");
  EXPECT_EQ(*door_arg_id(json{{"id", "Ab-_0123456z"}}), "Ab-_0123456z");
}

TEST(DoorArgsTest, Lists) {
  // The count is checked before the elements: four capitals with a limit of 3 give "too many", not
  // "bad value". A null value stands for a missing member. The limit column matters for slug rows
  // alone, since read_language_list takes no limit and refuses six codes by itself.
  const struct { const char* name; json value; size_t limit; bool languages; std::string want; } kCases[] = {
      {"missing", json(), 3, false, "expected a list"},
      {"string", json("house"), 3, false, "expected a list"},
      {"object", json::object(), 3, false, "expected a list"},
      {"capital", json{"house", "Techno"}, 3, false, "bad value"},
      {"underscore", json{"deep_house"}, 3, false, "bad value"},
      {"41 characters", json{std::string(41, 'a')}, 3, false, "bad value"},
      {"too many before elements", json{"A", "B", "C", "D"}, 3, false, "too many"},
      {"number", json{"house", 4}, 3, false, "bad value"},
      {"empty is fine", json::array(), 3, false, "ok"},
      {"three letters", json{"en", "eng"}, 5, true, "bad language"},
      {"upper case", json{"EN"}, 5, true, "bad language"},
      {"six codes", json{"en", "ru", "de", "fr", "es", "it"}, 5, true, "too many"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_or_ok(c.languages ? read_language_list(c.value) : read_slug_list(c.value, c.limit)), c.want);
  }
  // Duplicates are kept, and so is the order.
  EXPECT_EQ(*read_slug_list(json{"house", "lo-fi", "house"}, 3), (std::vector<std::string>{"house", "lo-fi", "house"}));
}

TEST(DoorArgsTest, CleanText) {
  const std::string text = " \x07 hello \n";
  EXPECT_EQ(clean_text(text, 10), "hello");
  // Control characters go first, leaving two blanks before hello. The cut to 3 then gives two
  // blanks and h, and trimming comes last, so the result can be shorter than the limit.
  EXPECT_EQ(clean_text(text, 3), "h");
  EXPECT_EQ(clean_text("\xc2\x85  ", 5), "");  // U+0085 is a control character
}

TEST(DoorArgsTest, CleanChatText) {
  EXPECT_EQ(clean_chat_text("hi\u200b there"), "hi there");
  EXPECT_EQ(clean_chat_text("a  b\tc "), "a b c");
  EXPECT_EQ(clean_chat_text("line\r\nnext\x01!"), "line next!");
  EXPECT_EQ(clean_chat_text("\u202e\u2066\ufeff\u200b"), "");
  // The cut is at 301 characters, one above the 300 that door_stream_say_body accepts, so a text
  // shortened here still measures as too long for that limit.
  EXPECT_EQ(clean_chat_text(std::string(301, 'x') + "yz"), std::string(301, 'x'));
}

TEST(DoorArgsTest, IsoTimestamp) {
  EXPECT_EQ(parse_iso_timestamp("2025-01-31T20:15:00Z"), "2025-01-31T20:15:00Z");
  // A refused timestamp comes back as an empty string, an accepted one unchanged.
  EXPECT_EQ(parse_iso_timestamp("2025-01-31 20:15:00"), "");
}

}  // namespace
}  // namespace hv::service
