/*
 * Checks the bodies built for abuse reports and for stream moderation. A report is lenient: apart
 * from the category and the note required for "other", unusable members are dropped or replaced by
 * a default. Moderation is strict, and a wrong number, flag or target gives an error. Each
 * function returns a body or an error text, which the helper turns into one string to compare.
 */
#include "desktop/service/calls/src/door_report_bodies.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

using nlohmann::json;

std::string report_outcome(const DoorBody& r) { return r ? r->dump() : r.error(); }

TEST(DoorReportBodiesTest, Report) {
  const std::string few = "Say in a few words what happened (at least 10 characters).";
  // Blocking is on unless a real false is given, so the text "no" still blocks. The minimum of 10
  // for "other" applies after cleaning: the padded note keeps 8 letters and fails. Other
  // categories may go without a note, so a blank one is left out. A uid is passed on for a member
  // but ignored for a door.
  const struct { const char* name; json args; bool member; std::string want; } kCases[] = {
      {"capital", json{{"category", "Spam"}}, false, "Pick what happened"},
      {"number", json{{"category", 3}}, false, "Pick what happened"},
      {"missing", json::object(), false, "Pick what happened"},
      {"spam", json{{"category", "spam"}}, false, R"({"block":true,"category":"spam"})"},
      {"block text", json{{"category", "spam"}, {"block", "no"}}, false, R"({"block":true,"category":"spam"})"},
      {"block false", json{{"category", "spam"}, {"block", false}}, false, R"({"block":false,"category":"spam"})"},
      {"other, 8 kept", json{{"category", "other"}, {"note", "  abcdefgh \x01 "}}, false, few},
      {"other, 10 non-ASCII", json{{"category", "other"}, {"note", "\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436"}},
       false, R"({"block":true,"category":"other","note":"жжжжжжжжжж"})"},
      {"blank note", json{{"category", "threats"}, {"note", "    "}}, false, R"({"block":true,"category":"threats"})"},
      {"uid for a member", json{{"category", "spam"}, {"uid", 42}}, true, R"({"block":true,"category":"spam","uid":42})"},
      {"uid for a door", json{{"category", "spam"}, {"uid", 42}}, false, R"({"block":true,"category":"spam"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_outcome(door_report_body(c.args, c.member)), c.want);
  }
  // The last value is 2 to the power of 63, one above the largest signed 64-bit integer. None of
  // these uids makes the report fail; the member is just left out.
  for (const json& uid : {json(0), json(-3), json(4.5), json("42"), json(9223372036854775808ull)}) {
    EXPECT_FALSE(door_report_body(json{{"category", "spam"}, {"uid", uid}}, true)->contains("uid")) << uid;
  }
  // An overlong note is cut to 500 characters, not refused.
  const json long_note = *door_report_body(json{{"category", "spam"}, {"note", std::string(600, 'n')}}, false);
  EXPECT_EQ(long_note["note"], std::string(500, 'n'));
}

TEST(DoorReportBodiesTest, Moderation) {
  // Which members are read depends on the action. Limits are inclusive: 600 seconds for slow,
  // 86400 (24 x 60 x 60) for timeout, and 8760 hours (365 x 24) for min_age. All leading @ signs
  // are stripped before the handle is checked, so "@@@" leaves nothing and fails. A message number
  // takes precedence over a handle, 0 is a valid number, and delete does not accept a handle in
  // its place.
  const struct { const char* name; json args; std::string want; } kCases[] = {
      {"unknown action", json{{"action", "Ban"}}, "bad action"},
      {"slow 600", json{{"action", "slow"}, {"seconds", 600}}, R"({"action":"slow","seconds":600})"},
      {"slow 601", json{{"action", "slow"}, {"seconds", 601}}, "bad seconds"},
      {"slow 10.5", json{{"action", "slow"}, {"seconds", 10.5}}, "bad seconds"},
      {"chat on", json{{"action", "chat"}, {"on", false}}, R"({"action":"chat","on":false})"},
      {"chat text", json{{"action", "chat"}, {"on", "off"}}, "bad on"},
      {"min_age 8760", json{{"action", "min_age"}, {"hours", 8760}}, R"({"action":"min_age","hours":8760})"},
      {"min_age 8761", json{{"action", "min_age"}, {"hours", 8761}}, "bad hours"},
      {"ban @@name", json{{"action", "ban"}, {"handle", "@@dj.kat_1-a"}}, R"({"action":"ban","handle":"dj.kat_1-a"})"},
      {"ban upper case", json{{"action", "ban"}, {"handle", "DJ"}}, "bad target"},
      {"ban only at signs", json{{"action", "ban"}, {"handle", "@@@"}}, "bad target"},
      {"ban 31 characters", json{{"action", "mod_add"}, {"handle", std::string(31, 'a')}}, "bad target"},
      {"unban 30 characters", json{{"action", "unban"}, {"handle", std::string(30, 'a')}},
       R"({"action":"unban","handle":")" + std::string(30, 'a') + "\"}"},
      {"delete by handle", json{{"action", "delete"}, {"handle", "kat"}}, "bad message"},
      {"delete nothing", json{{"action", "restore"}}, "bad target"},
      {"delete 0", json{{"action", "delete"}, {"message", 0}}, R"({"action":"delete","message":0})"},
      {"message wins", json{{"action", "ban"}, {"message", 9}, {"handle", "kat"}}, R"({"action":"ban","message":9})"},
      {"timeout 86400", json{{"action", "timeout"}, {"handle", "kat"}, {"seconds", 86400}},
       R"({"action":"timeout","handle":"kat","seconds":86400})"},
      {"timeout no target", json{{"action", "timeout"}, {"seconds", 5}}, "bad target"},
      {"timeout 86401", json{{"action", "timeout"}, {"handle", "kat"}, {"seconds", 86401}}, "bad seconds"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Keys in the dump are sorted, so action comes first in the wanted strings whatever the order
    // of the arguments.
    EXPECT_EQ(report_outcome(stream_mod_body(c.args)), c.want);
  }
}

}  // namespace
}  // namespace hv::service
