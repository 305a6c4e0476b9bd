/*
 * Pins the small text filters and checks that the calls and record readers build on: handles,
 * tokens, media links, users, times, versions and display text. Some repair their input by
 * dropping or cutting characters, while others only accept or refuse it, and the tests show which
 * is which. They are plain functions without shared state, so the order of the tests does not
 * matter.
 */
#include "desktop/service/calls/text_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/relay/policy/net_environment.h"

namespace hv::service {
namespace {

TEST(TextChecksTest, Handles) {
  EXPECT_EQ(handle_normalize("  @@Ada.Lovelace_1 "), "ada.lovelace_1");
  // Nothing left after the @, an inner blank and letters outside ASCII are each refused and not
  // repaired.
  for (const char* bad : {"@", "", "a b", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(handle_normalize(bad));
  }
  EXPECT_FALSE(handle_normalize(std::string(41, 'a')));
  EXPECT_TRUE(handle_normalize(std::string(40, 'a')));
}

TEST(TextChecksTest, TokensAndMediaAddresses) {
  using J = nlohmann::json;
  // A token must be a string of 1 to 2048 characters; "+" is outside its alphabet.
  EXPECT_FALSE(json_token_field(J{{"t", ""}}, "t", 2048));
  EXPECT_FALSE(json_token_field(J{{"t", std::string(2049, 'a')}}, "t", 2048));
  EXPECT_TRUE(json_token_field(J{{"t", std::string(2048, 'a')}}, "t", 2048));
  EXPECT_FALSE(json_token_field(J{{"t", "a+b"}}, "t", 2048));
  EXPECT_FALSE(json_token_field(J{{"t", 5}}, "t", 2048));

  EXPECT_EQ(media_url_path("https://halvern.app/media/ab.png", relay::kServiceDomain), "/media/ab.png");
  // Refused in turn for another host, another folder, a query, a step up the tree and too great a
  // length.
  for (std::string bad : {std::string("https://other.app/media/ab.png"), std::string("https://halvern.app/files/ab.png"),
                          std::string("https://halvern.app/media/a?b"), std::string("https://halvern.app/media/../x"),
                          "https://halvern.app/media/" + std::string(295, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(media_url_path(bad, relay::kServiceDomain));
  }
}

TEST(TextChecksTest, UserParse) {
  using J = nlohmann::json;
  EXPECT_FALSE(user_parse(J{{"name", "x"}}, relay::kServiceDomain));
  // Only the handle is required. The missing name is taken from it in its lowered form, and the
  // fractional uid and foreign avatar are reset without losing the user.
  auto u = user_parse(J{{"handle", "Ada"}, {"uid", 2.5}, {"avatar", "https://other.app/media/x.png"}},
                      relay::kServiceDomain);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "ada");
  EXPECT_EQ(u->uid, 0);
  EXPECT_EQ(u->avatar, "");
  auto v = user_parse(J{{"handle", "b"}, {"name", "B\tee"}, {"uid", -7}, {"avatar", "https://halvern.app/media/b.png"}},
                      relay::kServiceDomain);
  EXPECT_EQ(v->name, "Bee");
  EXPECT_EQ(v->uid, -7);
  EXPECT_EQ(v->avatar, "https://halvern.app/media/b.png");
  // The largest unsigned 64-bit number does not fit a signed uid; it must give 0 and not wrap
  // round to -1.
  EXPECT_EQ(user_parse(J{{"handle", "b"}, {"uid", 18446744073709551615ull}}, relay::kServiceDomain)->uid, 0);
}

TEST(TextChecksTest, SmallRules) {
  EXPECT_EQ(time_text_filter("2026-12-15 18:00:00Z/x" + std::string(50, '1'), 40).size(), 40u);
  // The blank and the slash are dropped from within the text, so the date and the hour run
  // together.
  EXPECT_EQ(time_text_filter("2026-12-15 18:00Z/", 40), "2026-12-1518:00Z");
  EXPECT_TRUE(relay_name_check(std::string(16, 'a')));
  for (std::string bad : {std::string(17, 'a'), std::string("Eu-1"), std::string("eu_1"), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(relay_name_check(bad));
  }
  EXPECT_TRUE(version_text_check("1.20.300"));
  // A version needs exactly three numeric parts; a leading zero is allowed, but a part of seven
  // digits is not.
  EXPECT_TRUE(version_text_check("01.2.3"));
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.x", "1..3", "1234567.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(version_text_check(bad));
  }
  // The target must be a supported language other than the second argument, and the match is case
  // sensitive.
  EXPECT_EQ(target_language_filter("ru", "en"), "ru");
  EXPECT_FALSE(target_language_filter("en", "en"));
  EXPECT_FALSE(target_language_filter("de", "en"));
  EXPECT_FALSE(target_language_filter("EN", "ru"));
  EXPECT_TRUE(session_id_valid("abcdefghijklmnopqrst-_"));
  EXPECT_FALSE(session_id_valid("abcdefghijklmnopqrst+_"));
  // The bytes c2 85 are the control character U+0085 and do not count towards the limit of 3. The
  // literal is split because the hex escape would otherwise take in the c and d that follow.
  EXPECT_EQ(strip_control_chars("a\tb\xc2\x85" "cd", 3), "abc");
  EXPECT_EQ(strip_control_chars(" a ", 3), " a ");
}

TEST(TextChecksTest, CleanTextCutsThenTrims) {
  const std::string text = " \x07 hello \n";
  EXPECT_EQ(clean_text(text, 10), "hello");
  EXPECT_EQ(clean_text(text, 3), "h");  // the first three kept are two blanks and h
  // The ideographic space and the no-break space are trimmed like ordinary blanks.
  EXPECT_EQ(clean_text("\xe3\x80\x80x\xc2\xa0", 5), "x");
  EXPECT_EQ(clean_text("\x01\x02", 5), "");
}

}  // namespace
}  // namespace hv::service
