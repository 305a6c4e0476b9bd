/*
 * Checks how profile arguments become request bodies and a match query. Validation requires a role
 * and a list of sought roles, then treats optional members in one of three ways: an error, a clamp
 * into range, or silent omission. The ready body builds on that validation when a role is given,
 * whereas the changes body accepts partial input but needs at least one real change. The match
 * query applies looser number rules and writes its parts in a fixed order.
 */
#include "desktop/service/calls/src/door_profile.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

using nlohmann::json;

const json kBase = {{"my_role", "producer"}, {"seeking", {"vocalist"}}};

// The arguments are taken by value, so kBase stays intact. Members in extra replace those of the
// same name, which lets a row break one member of a valid profile.
json with(json args, const json& extra) {
  args.update(extra);
  return args;
}

// The dump is compact and its keys are sorted by name, so the wanted strings must be written in
// alphabetical order.
std::string outcome(const DoorBody& r) { return r ? r->dump() : r.error(); }

TEST(DoorProfileTest, Validate) {
  // Apart from the first, each row has one fault, so the error can be tied to that member. The row
  // without seeking is built from scratch because with() can replace members but not remove them.
  // Leaving out mode gives "write".
  const struct { const char* name; json args; std::string want; } kCases[] = {
      {"minimal", kBase, R"({"mode":"write","my_role":"producer","seeking":["vocalist"]})"},
      {"seeking empty", with(kBase, {{"seeking", json::array()}}), "Pick who you are looking for"},
      {"seeking missing", json{{"my_role", "producer"}}, "expected a list"},
      {"role capital", with(kBase, {{"my_role", "Producer"}}), "Pick who you are"},
      {"seeking four", with(kBase, {{"seeking", {"a", "b", "c", "d"}}}), "too many"},
      {"bad language", with(kBase, {{"languages", {"EN"}}}), "bad language"},
      {"six daws", with(kBase, {{"daws", {"a", "b", "c", "d", "e", "f"}}}), "too many"},
      {"bpm 39", with(kBase, {{"bpm", 39}}), "BPM must be between 40 and 300"},
      {"bpm 301", with(kBase, {{"bpm", 301}}), "BPM must be between 40 and 300"},
      {"sharp sign", with(kBase, {{"key", "F\u266f"}}), "bad key"},
      {"mode Jam", with(kBase, {{"mode", "Jam"}}), "bad mode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(door_profile_validate(c.args)), c.want);
  }
}

TEST(DoorProfileTest, OptionalMembers) {
  // Hours are clamped to 8 and the offset to -720. Of the locks just daws survives: "yes" is not a
  // boolean and other is not a known name. The blank note disappears, but the empty genres list is
  // kept.
  const json args = with(kBase, {{"languages", {"en"}},
                                 {"daws", {"ableton"}},
                                 {"genres", json::array()},
                                 {"locks", {{"daws", true}, {"genres", "yes"}, {"other", true}}},
                                 {"bpm", 120},
                                 {"key", " F# minor \x01"},
                                 {"note", "   "},
                                 {"mode", "b2b"},
                                 {"hours", 24},
                                 {"utc_offset", -800}});
  const json want = {{"my_role", "producer"}, {"seeking", {"vocalist"}}, {"languages", {"en"}},
                     {"daws", {"ableton"}},   {"genres", json::array()}, {"locks", {{"daws", true}}},
                     {"bpm", 120},            {"key", "F# minor"},       {"mode", "b2b"},
                     {"hours", 8},            {"utc_offset", -720}};
  EXPECT_EQ(*door_profile_validate(args), want);

  // Ignored: a string bpm, a fractional bpm, a key of blanks, a locks array; hours 0 is 1.
  const json ignored = *door_profile_validate(
      with(kBase, {{"bpm", "120"}, {"key", "   "}, {"locks", json::array()}, {"hours", 0}}));
  // Comparing the whole body also proves that no bpm, key or locks member slipped in. An hours
  // value of 0 is raised to 1, not treated as absent.
  EXPECT_EQ(ignored, with(kBase, {{"mode", "write"}, {"hours", 1}}));
  EXPECT_FALSE(door_profile_validate(with(kBase, {{"bpm", 120.5}}))->contains("bpm"));
}

TEST(DoorProfileTest, ReadyBody) {
  EXPECT_EQ(*door_ready_body(json{{"utc_offset", 60}}), json({{"utc_offset", 60}}));
  // Without a profile an offset out of range is dropped. With one, the same 900 is clamped to 840
  // by the validation, as the later check shows.
  EXPECT_EQ(*door_ready_body(json{{"utc_offset", 900}}), json::object());
  EXPECT_EQ(*door_ready_body(json::array()), json::object());
  // The body is copied out of the temporary result. As it is const, reading a member with []
  // requires that the member exists.
  const json profile = *door_ready_body(with(kBase, {{"hours", 3}, {"utc_offset", 900}}));
  EXPECT_FALSE(profile.contains("hours"));
  EXPECT_EQ(profile["utc_offset"], 840);  // the profile's clamp stays
  EXPECT_EQ(door_ready_body(json{{"my_role", "X"}}).error(), "Pick who you are");
}

TEST(DoorProfileTest, Changes) {
  // False for show_on_page is a real change and is sent, but false for rules counts as no change.
  // Accepting the rules needs a version without blanks. An empty daws list is kept, so it can be
  // told apart from a list that was not given.
  const struct { const char* name; json args; std::string want; } kCases[] = {
      {"rules", json{{"rules", true}, {"rules_version", "2025.1"}}, R"({"rules":true,"rules_version":"2025.1"})"},
      {"rules version with blank", json{{"rules", true}, {"rules_version", "v 1"}}, "bad rules version"},
      {"rules without version", json{{"rules", true}}, "bad rules version"},
      {"rules false only", json{{"rules", false}}, "nothing to change"},
      {"nothing", json::object(), "nothing to change"},
      {"flags", json{{"show_on_page", false}, {"adult", "yes"}}, R"({"show_on_page":false})"},
      {"languages", json{{"languages", {"ru"}}, {"daws", json::array()}}, R"({"daws":[],"languages":["ru"]})"},
      {"bad daws", json{{"daws", "ableton"}}, "expected a list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(door_profile_changes(c.args)), c.want);
  }
}

TEST(DoorProfileTest, MatchQuery) {
  // Numbers are clamped here, not refused: bpm 500 becomes 300, although the profile validation
  // would report an error. Page 0 becomes 1 and per 500 becomes 50. Locks given as 1 are skipped
  // because they are not booleans, and an empty list adds no part.
  const struct { const char* name; json args; std::string want; } kCases[] = {
      {"none", json(), ""},
      {"page and per", json{{"page", 0}, {"per", 500}}, "?page=1&per=50"},
      {"any language and mode", json{{"any_language", true}, {"mode", "jam"}}, "?any_language=1&mode=jam"},
      {"four genres", json{{"genres", {"a", "b", "c", "d"}}}, "too many"},
      {"all in order",
       json{{"per", 5},         {"role", "dj"},        {"seeking", {"mc", "vocalist"}}, {"daws", json::array()},
            {"lock_daws", true}, {"lock_genres", 1},   {"bpm", 500},                    {"utc_offset", -800},
            {"max_tier", "exact"}, {"lock_languages", 1}},
       "?role=dj&seeking=mc,vocalist&lock_daws=1&bpm=300&utc_offset=-720&max_tier=exact&per=5"},
      {"bad role", json{{"role", "DJ"}}, "bad role"},
      {"bad mode", json{{"mode", "solo"}}, "bad mode"},
      {"bad tier", json{{"max_tier", "all"}}, "bad tier"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The result is named because both its value and its error are read from it.
    auto q = door_match_query(c.args);
    EXPECT_EQ(q ? *q : q.error(), c.want);
  }
}

}  // namespace
}  // namespace hv::service
