/*
 * Checks the glossary reader on the built-in glossary and on small JSON documents.
 * glossary_from_json returns a Glossary with compiled patterns, or an error text naming what is
 * wrong; base_glossary hands out one shared instance. The reader is strict about the fixed members
 * of a record but lenient about unknown ones, and the tests pin down both sides.
 */
#include <gtest/gtest.h>

#include "desktop/translate/rules/glossary.h"

namespace hv::translate {
namespace {

// A document with `term` as its only term.
std::string with_term(std::string_view term) {
  // The argument is pasted in as raw JSON, so it may also hold several terms separated by commas.
  return R"({"version":1,"en_ru":{"terms":[)" + std::string(term) + R"(]},"ru_en":{}})";
}

TEST(GlossaryReadTest, BaseGlossaryHasEveryListAndTerm) {
  const Glossary& g = base_glossary();
  // Equal addresses show that a second call returns the same object and does not read the glossary
  // again.
  EXPECT_EQ(&g, &base_glossary());
  EXPECT_EQ(g.version, 1u);
  // These counts and the indices below are tied to the built-in data, so adding, removing or
  // moving an entry means updating them.
  EXPECT_EQ(g.en_ru_slang.size(), 15u);
  EXPECT_EQ(g.terms.size(), 60u);
  EXPECT_EQ(g.en_ru_omitted.size(), 2u);
  EXPECT_EQ(g.ru_en_asr_fix.size(), 4u);
  EXPECT_EQ(g.ru_en_slang.size(), 27u);
  EXPECT_EQ(g.ru_en_terms.size(), 63u);
  EXPECT_EQ(g.en_ru_slang[0].expression.text(), R"((?i)\bno cap,?\s*)");
  EXPECT_EQ(g.en_ru_omitted[0].replacement, "${1} peak");
  EXPECT_EQ(g.ru_en_slang[11].expression.text(), R"(\bКороче,)");  // as written: case matters
  EXPECT_EQ(g.ru_en_terms[5].replacement, " bar");

  size_t lemma_terms = 0;
  for (size_t i = 0; i < g.terms.size(); ++i) {
    const GlossaryTerm& t = g.terms[i];
    SCOPED_TRACE(t.pattern.text());
    // The terms with a lemma come first, at 0 to 40; from 41 on they are rewrite terms, such as
    // the one giving "export".
    EXPECT_EQ(t.is_lemma_term(), i < 41);
    if (!t.is_lemma_term()) continue;
    ++lemma_terms;
    // Keys have the form number/case, such as "sing/nomn", so two numbers by six cases make 12.
    EXPECT_EQ(t.forms.size(), 12u);
    EXPECT_GE(t.wrong.size(), 10u);
    EXPECT_LE(t.wrong.size(), 112u);
    for (const auto& [word, tags] : t.wrong) EXPECT_FALSE(tags.empty()) << word;
  }
  EXPECT_EQ(lemma_terms, 41u);
  EXPECT_EQ(g.terms[0].lemma, "бочка");
  EXPECT_EQ(g.terms[0].gender, "femn");
  EXPECT_EQ(g.terms[0].key, "бочк");
  // One spelling can stand for several forms, here nominative and accusative, so each wrong word
  // maps to a list of tags.
  EXPECT_EQ(g.terms[0].wrong.at("пинок"),
            (std::vector<WordTag>{{"sing", "nomn", "masc"}, {"sing", "accs", "masc"}}));
  EXPECT_EQ(g.terms[5].key, "бара");  // "малый барабан": the last word's head
  // Every form of the phrase keeps it, so a rendered snare never counts as left out.
  for (const auto& [tag, form] : g.terms[5].forms) EXPECT_NE(form.find("бара"), std::string::npos) << form;
  EXPECT_EQ(g.terms[6].key, "хай-");
  EXPECT_EQ(g.terms[12].key, "лид");
  EXPECT_EQ(g.terms[41].to, "export");
  // The reader adds the flag, the anchor and the group around the written text. Without the group,
  // the anchor would bind to the first alternative alone.
  EXPECT_EQ(g.terms[41].after->text(), "(?i)^(?: the| it| this)");
}

TEST(GlossaryReadTest, ReadsMinimalAndOptionalMembers) {
  // The unknown member "note" is ignored, and the lists missing from both sides read as empty.
  auto empty = glossary_from_json(R"({"version":0,"en_ru":{},"ru_en":{},"note":"x"})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->terms.empty() && empty->en_ru_slang.empty() && empty->ru_en_terms.empty());
  EXPECT_EQ(empty->version, 0u);

  // Terms 0 to 2 tell lemma terms from rewrite terms; the last one has repeated keys. In "forms"
  // and "wrong" a repeated key is allowed and the later value wins, unlike a record's own members,
  // where RefusesBadDocuments expects an error.
  auto g = glossary_from_json(with_term(R"({"rx":"a","lemma":null,"to":null,"x":{"y":[1]}},
      {"rx":"b","lemma":"бас"},
      {"rx":"c","lemma":"бас","to":"d"},
      {"rx":"e","lemma":"бочка","forms":{"sing/nomn":"x","sing/nomn":"бочка"},
       "wrong":{"нога":[["sing","nomn","femn"]],"нога":[["sing","gent","femn"]],"петлёй":[],"петлей":[]}})"));
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->terms.size(), 4u);
  EXPECT_FALSE(g->terms[0].is_lemma_term());  // null reads as absent
  // The document states no gender for this term, yet the reader fills one in.
  EXPECT_EQ(g->terms[1].gender, "masc");
  EXPECT_TRUE(g->terms[1].is_lemma_term());
  EXPECT_FALSE(g->terms[2].is_lemma_term());  // `to` makes it a rewrite term
  EXPECT_EQ(g->terms[3].forms.at("sing/nomn"), "бочка");  // the later of two equal keys
  EXPECT_EQ(g->terms[3].wrong.at("нога"), (std::vector<WordTag>{{"sing", "gent", "femn"}}));
  EXPECT_EQ(g->terms[3].wrong.size(), 2u);  // "петлёй" and "петлей" share one entry
  EXPECT_TRUE(g->terms[3].wrong.contains("петлей"));
}

TEST(GlossaryReadTest, RefusesBadDocuments) {
  // want is a part of the error text, not the whole. 4294967296 is 2^32, one more than 32 bits can
  // hold. The pattern errors quote the pattern as compiled, with what the reader put around it.
  // The "bad after" case needs its own raw string delimiter because its JSON contains the
  // characters that would end a plain one. The brackets in "too deep" are balanced, so the nesting
  // of 200 is what stops the parser.
  const struct { const char* name; std::string json; const char* want; } kCases[] = {
      {"not JSON", "{", "parse error"},
      {"trailing text", R"({"version":1,"en_ru":{},"ru_en":{}} x)", "parse error"},
      {"no version", R"({"en_ru":{},"ru_en":{}})", "missing field `version`"},
      {"no ru_en", R"({"version":1,"en_ru":{}})", "missing field `ru_en`"},
      {"repeated record key", R"({"version":1,"version":1,"en_ru":{},"ru_en":{}})", "duplicate field `version`"},
      {"repeated side key", R"({"version":1,"en_ru":{"slang":[],"slang":[]},"ru_en":{}})", "duplicate field `slang`"},
      {"repeated term key", with_term(R"({"rx":"a","rx":"b"})"), "duplicate field `rx`"},
      {"no rx", with_term(R"({"lemma":"бас"})"), "missing field `rx`"},
      {"rx null", with_term(R"({"rx":null})"), "expected a string"},
      {"three-string pair", R"({"version":1,"en_ru":{"slang":[["a","b","c"]]},"ru_en":{}})", "expected 2 strings"},
      {"pair of numbers", R"({"version":1,"en_ru":{},"ru_en":{"slang":[[1,2]]}})", "expected a string"},
      {"two-string analysis", with_term(R"({"rx":"a","wrong":{"x":[["sing","nomn"]]}})"), "expected 3 strings"},
      {"forms as list", with_term(R"({"rx":"a","forms":[]})"), "expected an object"},
      {"side as list", R"({"version":1,"en_ru":[],"ru_en":{}})", "expected an object"},
      {"version 4294967296", R"({"version":4294967296,"en_ru":{},"ru_en":{}})", "unsigned 32-bit"},
      {"negative version", R"({"version":-1,"en_ru":{},"ru_en":{}})", "unsigned 32-bit"},
      {"fractional version", R"({"version":1.5,"en_ru":{},"ru_en":{}})", "unsigned 32-bit"},
      {"bad rx", with_term(R"({"rx":"("})"), "pattern `(?i)(`"},
      {"bad after", with_term(R"j({"rx":"a","after":")"})j"), "pattern `(?i)^(?:))`"},
      {"bad pair pattern", R"({"version":1,"en_ru":{},"ru_en":{"asr_fix":[["[","x"]]}})", "pattern `(?i)[`"},
      {"bad replacement", R"({"version":1,"en_ru":{"slang":[["a","${1"]]},"ru_en":{}})", "replacement `${1`"},
      {"too deep", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto g = glossary_from_json(c.json);
    ASSERT_FALSE(g);
    EXPECT_NE(g.error().find(c.want), std::string::npos) << g.error();
  }
}

}  // namespace
}  // namespace hv::translate
