#include <gtest/gtest.h>

#include "desktop/translate/rules/glossary.h"

namespace hv::translate {
namespace {

TEST(RussianRepairTest, ReplacesWrongWordsAndAgrees) {
  const struct { const char* english; const char* russian; const char* want; } kCases[] = {
      // No context word: the first tag (nominative); the verb follows the feminine lemma.
      {"the kick sounds great", "Пинок звучал отлично", "Бочка звучала отлично"},
      {"the kick came out great", "Пинок получился отличным", "Бочка получилась отличной"},
      {"the kick went away", "пинок ушел", "бочка ушла"},
      {"the kick is loud", "Этот пинок громкий", "Эта бочка громкая"},
      // A verb-like context word asks for the accusative.
      {"add the kick", "Добавь пинок", "Добавь бочку"},
      {"add the kick", "Добавь громкий пинок", "Добавь громкую бочку"},
      // "в" looks for the locative, then the accusative, past masculine nominative adjectives.
      {"put reverb on the kick", "Добавь реверб в громкий пинок", "Добавь реверб в громкую бочку"},
      {"something in the kick", "что-то в пинке", "что-то в бочке"},
      // A comma cuts the context off: the first tag is used.
      {"add the kick", "Добавь, пинок", "Добавь, бочка"},
      // Plural tags and tags of the lemma's gender never trigger agreement.
      {"the kicks sound great", "Пинки звучали отлично", "Бочки звучали отлично"},
      {"the loop sounds fine", "Цикл звучал хорошо", "Луп звучал хорошо"},
      {"the bus is clean", "автобус чистый", "шина чистая"},
      // Only the first wrong word of a term is repaired per call.
      {"the kick", "пинок и удар", "бочка и удар"},
      // A rendered term is left alone, even beside a wrong word.
      {"the kick", "бочковой пинок", "бочковой пинок"},
      {"the snare sounds dry", "Ловушка звучала сухо", "Малый барабан звучал сухо"},
      {"nothing here", "Пинок звучал отлично", "Пинок звучал отлично"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.russian);
    EXPECT_EQ(glossary_repair_russian(base_glossary(), c.english, c.russian), c.want);
  }
}

TEST(RussianRepairTest, ChoosesTheBestCandidateFirst) {
  const Glossary& g = base_glossary();
  const std::vector<std::string> candidates = {"Звук хороший", "Пинок звучал отлично", "Удар звучал отлично"};
  EXPECT_EQ(glossary_choose_and_repair(g, "the kick sounds great", candidates), "Бочка звучала отлично");
  EXPECT_EQ(glossary_choose_and_repair(g, "the kick sounds great", {}), "");
  EXPECT_EQ(glossary_choose_and_repair(g, "hello", std::vector<std::string>{"Привет", "Здравствуй"}), "Привет");
}

TEST(RussianRepairTest, SkipsEntriesWithoutAnalysesOrForms) {
  auto g = glossary_from_json(R"({"version":1,"ru_en":{},"en_ru":{"terms":[
      {"rx":"\\bkick\\b","lemma":"бочка","gender":"femn","forms":{"sing/nomn":"бочка"},
       "wrong":{"пинок":[],"удар":[["sing","gent","masc"]],"толчок":[["sing","nomn","masc"]]}}]}})");
  ASSERT_TRUE(g) << g.error();
  // "пинок" has no analysis and "удар" no form for its tag: the next wrong word is repaired.
  EXPECT_EQ(glossary_repair_russian(*g, "the kick", "пинок удар толчок"), "пинок удар бочка");
}

}  // namespace
}  // namespace hv::translate
