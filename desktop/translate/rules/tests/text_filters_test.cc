/*
 * Checks the filters that decide whether a translation from a server may be shown.
 * filter_contamination looks for role labels, tags and model talk that the source does not account
 * for, and cyrillic_share measures the script of a text. accept_server_translation applies such
 * checks together with a length limit and contact removal, and returns the cleaned text or
 * nullopt.
 */
#include "desktop/translate/rules/text_filters.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

TEST(TextFiltersTest, FindsContaminationTheSourceDoesNotExplain) {
  // A related word in the source excuses the finding, even in the other language or script:
  // "system" covers "Система:" and "glossary" covers "глоссарий". The words need not be the same,
  // as "AI" in the source also excuses a stray closing tag.
  const struct { const char* source; const char* translation; bool want; } kCases[] = {
      {"hello everyone", "Система: всем привет", true},
      {"the system is down", "Система: не работает", false},
      {"hello", "[assistant] ok", true},
      {"hello", "(Moderator) ok", false},  // neither ":" nor "]" follows
      {"hello", "Всё хорошо. Admin: да", true},
      {"hello", "my sysadmin: yes", false},  // a role word inside another word
      {"hello", "Спасибо, Halvern", true},
      {"thanks halvern", "Спасибо, Халверн", false},
      {"thanks Халвер", "Thanks, HALVERN", false},
      {"hello", "<line>привет</line>", true},
      {"hello", "</context>", true},
      {"hello", "глоссарий", true},
      {"what a glossary", "глоссарий", false},
      {"ask the AI", "</context>", false},
      {"языковые модели", "as a language model", false},
      {"hello", "как ИИ, я не могу", true},
      {"hello", "привет всем", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.translation);
    EXPECT_EQ(filter_contamination(c.source, c.translation), c.want);
  }
}

TEST(TextFiltersTest, CyrillicShare) {
  EXPECT_EQ(cyrillic_share(""), 0.0f);
  // Text without letters gives 0 instead of a division by zero.
  EXPECT_EQ(cyrillic_share("123 !?"), 0.0f);
  EXPECT_EQ(cyrillic_share("абв"), 1.0f);
  // Only letters count, not the space: two of four are Cyrillic.
  EXPECT_FLOAT_EQ(cyrillic_share("ab вг"), 0.5f);
  EXPECT_FLOAT_EQ(cyrillic_share("ñb вг"), 0.5f);  // letters beyond ASCII count too
}

// Builds a text of a given number of characters. The letter takes two bytes, so the fill
// constructor of std::string cannot do this, and size() is twice `chars`.
std::string cyrillic(size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) out += "ж";
  return out;
}

TEST(TextFiltersTest, AcceptsServerTranslations) {
  const std::string ten = "0123456789";
  // The length limit grows with the source and counts characters: ten allow 45 and six allow 35,
  // although 35 Cyrillic letters take 70 bytes. For "en" the Cyrillic share decides: "abcdefg вгд"
  // has 3 of 10 letters and is refused, while "abcd е" has 1 of 5 and passes. For "ru" a half is
  // enough. A text left empty by trimming or contact removal gives nullopt, not an empty string.
  const struct { const char* name; std::string source; const char* lang; std::string translation;
                 std::optional<std::string> want; } kCases[] = {
      {"trimmed", "hello", "ru", "  привет \n", "привет"},
      {"45 characters", ten, "de", std::string(45, 'x'), std::string(45, 'x')},
      {"46 characters", ten, "de", std::string(46, 'x'), std::nullopt},
      {"35 Cyrillic characters", "привет", "ru", cyrillic(35), cyrillic(35)},
      {"36 Cyrillic characters", "привет", "ru", cyrillic(36), std::nullopt},
      {"ru without Cyrillic", "hello", "ru", "hello", std::nullopt},
      {"ru half Cyrillic", "hello", "ru", "ab вг", "ab вг"},
      {"en with a share of 0.3", "привет", "en", "abcdefg вгд", std::nullopt},
      {"en with a share of 0.2", "привет", "en", "abcd е", "abcd е"},
      {"other target skips the script", "hello", "de", "привет", "привет"},
      {"three-letter target skips it", "hello", "rus", "hello", "hello"},
      {"white space only", "hello", "ru", " \t ", std::nullopt},
      {"emptied by contact stripping", "hello", "de", "www.example.com", std::nullopt},
      {"contact stripped", "hello", "ru", "привет www.example.com всем", "привет всем"},
      {"contaminated", "hello", "ru", "Ассистент: привет", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accept_server_translation(c.source, c.lang, c.translation), c.want);
  }
}

}  // namespace
}  // namespace hv::translate
