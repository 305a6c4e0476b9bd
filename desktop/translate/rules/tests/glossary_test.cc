/*
 * Checks the glossary's text rules against the records of base_glossary(): matching terms in
 * English, preparing source texts, repairing misspelt terms, and scoring candidate translations.
 * The tests largely walk tables of inputs and expected results. Those results rest on the
 * glossary's records, so editing a record can break a test here with no change to the functions.
 * The scoring test feeds the terms matched in an English text to the functions that rate Russian
 * hypotheses.
 */
#include "desktop/translate/rules/glossary.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

// Reduces the matched terms to their lemmas so that the tables can hold plain strings. Order and
// repeats are kept, so a comparison also checks the order of the matches and a lemma that comes
// twice.
std::vector<std::string> lemmas(const std::vector<const GlossaryTerm*>& terms) {
  std::vector<std::string> out;
  for (const GlossaryTerm* t : terms) out.push_back(t->lemma);
  return out;
}

// Finds a record by its exact pattern text. The compiled text starts with "(?i)", so that prefix
// is added here and callers pass the bare pattern.
const GlossaryTerm& term_with(std::string_view pattern) {
  for (const GlossaryTerm& t : base_glossary().terms)
    if (t.pattern.text() == "(?i)" + std::string(pattern)) return t;
  // ADD_FAILURE marks the test as failed but does not leave the function, so a reference must
  // still be returned. The first term serves for that, which needs a glossary with at least one
  // term.
  ADD_FAILURE() << "no term " << pattern;
  return base_glossary().terms.front();
}

TEST(GlossaryTest, MatchesLemmaTermsWithTheirContext) {
  const struct { const char* english; std::vector<std::string> want; } kCases[] = {
      {"take it slow", {}},  // `not_after` matches " it"
      {"the take was good", {"дубль"}},
      {"Take the kick down", {"бочка"}},
      {"sample rate", {}},
      {"sample pack", {"сэмпл"}},
      {"more KICK and a snare", {"бочка", "малый барабан"}},
      {"two presets", {"пресет", "пресет"}},  // both records of the term
      {"the tune", {}},                        // rewrite terms never match as lemma terms
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(lemmas(glossary_matched_terms(base_glossary(), c.english)), c.want);
  }
}

TEST(GlossaryTest, ContextTestAnchorsAtTheMatchEnd) {
  // This term needs a fitting context: " up" and " the" pass, while " in" and an empty rest do
  // not.
  const GlossaryTerm& cue = term_with(R"(\bcue\b)");
  const struct { const char* text; bool want; } kCases[] = {
      {"cue up the intro", true}, {"cue the intro", true}, {"cue in", false}, {"cue", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // 3 is the offset just past "cue", so the context is judged on what follows, such as " up the
    // intro".
    EXPECT_EQ(context_ok(cue, c.text, 3), c.want);
  }
  const GlossaryTerm& bass = term_with(R"(\bbass\b)");
  EXPECT_TRUE(context_ok(bass, "bass", 4));  // no context patterns: also at the very end
}

TEST(GlossaryTest, PreparesEnglishSources) {
  // Several rules can act on one text: in the "no cap" row three separate phrases are replaced,
  // and the text around them stays. "bounce back" stays whole because its rule needs a fitting
  // word after "bounce".
  const struct { const char* in; const char* want; } kCases[] = {
      {"bounce the track", "export the track"},
      {"bounce The mix", "export The mix"},  // `after` ignores case
      {"bounce back", "bounce back"},
      {"I dropped the tune", "I played the track"},  // the phrase term runs before plain "tune"
      {"that tune slaps so hard", "that track is so powerful"},
      {"no cap, the BPM is fire", "honestly, the tempo is amazing"},
      {"cue up the highs", "prepare in headphones up the high frequencies"},
      {"Solo the drums", "Turn on solo for the drums"},
      {"nothing to change", "nothing to change"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(glossary_prepare_english(base_glossary(), c.in), c.want);
  }
}

TEST(GlossaryTest, PreparesRussianSources) {
  // White space is collapsed and trimmed on the way, as the row with extra spaces shows. "ещё дуб"
  // takes two steps: the recognition fix makes it "дубль", then the term rule turns that into
  // "take". Running the steps the other way round would leave "дубль" in the text.
  const struct { const char* in; const char* want; } kCases[] = {
      {"Короче, давай", "В общем, давай"},
      {"короче, давай", "короче, давай"},  // slang rules are case-sensitive
      {"Бочка громкая", "kick громкая"},  // term rules ignore case
      {"  бочка   громкая ", "kick громкая"},
      {"на малом барабане", "on the snare барабане"},
      {"хайхэт звучит", "hi-hats звучит"},  // the recognition fix, then the term
      {"ещё дуб", "ещё take"},
      {"Сведение норм", "mix нормально"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(glossary_prepare_russian(base_glossary(), c.in), c.want);
  }
  // The recognition fix alone corrects misheard words but keeps them Russian: "дуб" stops at
  // "дубль" here, where the full preparation goes on to "take".
  EXPECT_EQ(glossary_fix_recognition(base_glossary(), "этот дуб и ревепом"), "этот дубль и реверб");
}

TEST(GlossaryTest, RepairsMisspeltEnglishTerms) {
  // A word is replaced when its edit distance to an expected term is under half the term's length,
  // in whole numbers. "kik" is 1 from "kick" and 1 < 4 / 2, so it is repaired. "sampel" is 2 from
  // "sample" and 2 < 6 / 2, so it is too. "revers" is 1 from both "reverb" and "revert", so the
  // order in the source decides. The replacement is written in lower case even for "(Kik)", and
  // the brackets stay.
  const struct { const char* russian; const char* english; const char* want; } kCases[] = {
      {"бочка громкая", "The kik is loud.", "The kick is loud."},
      {"бочка громкая", "The kid is loud.", "The kid is loud."},         // distance 2 is not under 4 / 2
      {"бочка громкая", "The kick and the kik", "The kick and the kik"},  // "kick" is there already
      {"бочка громкая", "The  (Kik)\tis\nloud", "The  (kick)\tis\nloud"},  // white space kept as it was
      {"просто громко", "The kik is loud.", "The kik is loud."},         // no Latin words in the source
      {"луп и сэмпл", "the lop and the sampel", "the loop and the sample"},
      {"луп, луп и сэмпл", "the lop and the sampel", "the loop and the sample"},  // repeats in the source
      {"reverb и revert", "add revers", "add reverb"},                           // the first word that fits
      {"revert и reverb", "add revers", "add revert"},
      {"sidechain на басу", "a sidchan here", "a sidechain here"},  // two letters shorter
      {"sidechain на басу", "a sidch here", "a sidch here"},        // four letters shorter
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(glossary_repair_english(base_glossary(), c.russian, c.english), c.want);
  }
}

TEST(GlossaryTest, ScoresAndChoosesHypotheses) {
  const auto kick = glossary_matched_terms(base_glossary(), "the kick");
  const auto kick_and_bass = glossary_matched_terms(base_glossary(), "the kick and the bass");
  // An inflected form of the lemma scores, and so does a known wrong rendering such as "Пинок",
  // since that shows the term was translated and can be repaired later. Two wrong words joined by
  // a hyphen are not the wrong word itself and score 0.
  const struct { const char* hypothesis; size_t want; } kScores[] = {
      {"бочкам", 1}, {"бочковой", 1}, {"Пинок", 1}, {"удар ногой", 1}, {"ничего", 0}, {"пинок-пинок", 0},
  };
  for (const auto& c : kScores) {
    SCOPED_TRACE(c.hypothesis);
    EXPECT_EQ(hypothesis_hits(c.hypothesis, kick), c.want);
  }
  EXPECT_EQ(hypothesis_hits("бочка и бас", kick_and_bass), 2u);

  // The result is an index into the list. An empty list also gives 0, so a caller must check for
  // that before using the index.
  const struct { std::vector<std::string> hypotheses; size_t want; } kChoices[] = {
      {{"ничего", "бочка", "бас и бочка"}, 2},   // scores 0, 1, 2
      {{"бас", "бочка и бас", "бас и бочка"}, 1},  // 1, 2, 2: the earlier of equals
      {{"a", "b", "c"}, 0},
      {{}, 0},
  };
  for (const auto& c : kChoices) EXPECT_EQ(best_hypothesis(c.hypotheses, kick_and_bass), c.want);
  // With no terms each hypothesis scores 0, so the first one wins although the second holds a
  // glossary word.
  EXPECT_EQ(best_hypothesis(std::vector<std::string>{"a", "бочка"}, {}), 0u);  // no active terms
}

TEST(GlossaryTest, CountsAndRewritesOmittedTerms) {
  const Glossary& g = base_glossary();
  // Each English term without a rendering in the Russian text counts once. Inflected forms are
  // accepted: "Бочки" covers the kick and "малые барабаны" the snare, while "В малом барабане"
  // leaves the kick out and gives 1.
  EXPECT_EQ(glossary_omitted_count(g, "the kick and the snare", "Бочки и малые барабаны"), 0u);
  EXPECT_EQ(glossary_omitted_count(g, "the kick and the snare", "В малом барабане"), 1u);
  EXPECT_EQ(glossary_omitted_count(g, "the snare", "малого барабана"), 0u);  // a phrase form keeps its key
  EXPECT_EQ(glossary_omitted_count(g, "nothing here", ""), 0u);

  // A rewrite returns the whole new sentence. When no rule applies the answer is nullopt and not
  // the unchanged text, so a caller can tell the two apart.
  EXPECT_EQ(glossary_omitted_rewrite(g, "that was the drop"), "that was the peak");
  EXPECT_EQ(glossary_omitted_rewrite(g, "my take was better"), "my attempt was better");
  EXPECT_EQ(glossary_omitted_rewrite(g, "drops everywhere"), std::nullopt);
}

TEST(GlossaryTest, SmallHelpers) {
  // Distances count characters, not bytes: "ё" and "е" differ in both of their UTF-8 bytes, yet
  // "ёж" to "еж" is 1.
  const struct { const char* a; const char* b; size_t want; } kDistances[] = {
      {"", "abc", 3}, {"flaw", "lawn", 2}, {"ёж", "еж", 1}, {"kitten", "sitting", 3}, {"бочка", "бочка", 0},
  };
  for (const auto& c : kDistances) EXPECT_EQ(edit_distance(c.a, c.b), c.want) << c.a << " " << c.b;

  // Lower-cases and also folds "ё" to "е", so both spellings of a word compare equal.
  EXPECT_EQ(normalise_word("ЁЛКА Ёж"), "елка еж");
  // The key of the phrase is the first four letters of "барабан", which its case endings leave
  // unchanged. A shorter word such as "Лид" is kept whole, in lower case.
  EXPECT_EQ(term_key("малый барабан"), "бара");
  EXPECT_EQ(term_key("Лид"), "лид");
  EXPECT_EQ(term_key(" "), "");

  const std::vector<std::vector<std::string>> members = {{"en", "de"}, {"ru"}, {"ru", "en"}};
  // The member with {"en", "de"} adds nothing, not even "de". The other two add "ru" each, and the
  // repeat is kept.
  EXPECT_EQ(other_languages("en", members), (std::vector<std::string>{"ru", "ru"}));

  const Pattern& words = cyrillic_word_pattern();
  // Spans are byte offsets, with two bytes for a Cyrillic letter. "хай-хэт" is one word of 6 + 1 +
  // 6 = 13 bytes, but the Latin "kick-" is left out, so "бочка" starts at 28.
  EXPECT_EQ(words.find_all("хай-хэт, Ёж и kick-бочка"),
            (std::vector<MatchSpan>{{0, 13}, {15, 19}, {20, 22}, {28, 38}}));
}

}  // namespace
}  // namespace hv::translate
