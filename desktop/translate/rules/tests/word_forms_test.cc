#include "desktop/translate/rules/src/word_forms.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

TEST(RegenderTest, ReinflectsPronounsAndAdjectives) {
  const struct { const char* word; const char* c; const char* from; const char* to; const char* want; } kCases[] = {
      {"этот", "nomn", "masc", "femn", "эта"},
      {"Моего", "gent", "masc", "femn", "моей"},
      {"тот", "nomn", "masc", "neut", "то"},
      {"весь", "accs", "masc", "femn", "всю"},
      {"мой", "nomn", "masc", "neut", "моё"},        // the table's own cell, "ё" kept
      {"мое", "nomn", "neut", "masc", "мой"},        // "ё" and "е" compare alike
      {"русский", "nomn", "masc", "femn", "русская"},  // set 1
      {"другой", "nomn", "masc", "femn", "другая"},    // set 2
      {"хороший", "nomn", "masc", "femn", "хорошая"},  // set 3
      {"большой", "nomn", "masc", "femn", "большая"},  // set 2 refuses "ш", set 4
      {"синий", "nomn", "masc", "femn", "синяя"},      // set 5
      {"нового", "gent", "masc", "femn", "новой"},     // set 6
      {"молодым", "ablt", "masc", "femn", "молодой"},
      {"новая", "nomn", "femn", "neut", "новое"},
      {"злой", "nomn", "masc", "femn", "злая"},        // a two-letter stem is enough
      {"Ёмкий", "nomn", "masc", "femn", "емкая"},
      {"громкий", "accs", "masc", "femn", "громкую"},
      {"новый", "nomn", "masc", "masc", "новый"},      // same gender: its own form
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(regender(c.word, "sing", c.c, c.from, c.to), std::optional<std::string>(c.want));
  }
}

TEST(RegenderTest, RefusesWhatItCannotReinflect) {
  const struct { const char* word; const char* number; const char* c; const char* from; const char* to; } kCases[] = {
      {"новые", "plur", "nomn", "masc", "femn"},  // plural forms do not differ by gender
      {"новый", "sing", "nomn", "Masc", "femn"},
      {"новый", "sing", "nomn", "masc", "fem"},
      {"новый", "sing", "voct", "masc", "femn"},
      {"кой", "sing", "nomn", "masc", "femn"},    // under 4 characters and no pronoun
      {"стол", "sing", "nomn", "masc", "femn"},
      {"кого", "sing", "gent", "masc", "femn"},   // stem of one character
      {"отлично", "sing", "nomn", "masc", "femn"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(regender(c.word, c.number, c.c, c.from, c.to), std::nullopt);
  }
}

TEST(MatchCapitalTest, CarriesTheFirstCapitalOver) {
  const struct { const char* replaced; const char* replacement; const char* want; } kCases[] = {
      {"Пинок", "бочка", "Бочка"},
      {"пинок", "бочка", "бочка"},
      {"Пинок", "", ""},
      {"Straße", "ßa", "SSa"},  // full upper case may give two characters
      {"1ст", "бочка", "бочка"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.replaced);
    EXPECT_EQ(match_capital(c.replaced, c.replacement), c.want);
  }
}

}  // namespace
}  // namespace hv::translate
