/*
 * Tests how help text is parsed, searched and stripped of its marks, and holds the shipped text to
 * its rules. Cases for parsing and searching come from a JSON table, whose "plugin" values are the
 * results expected here; asJson brings a parsed document into the table's shape. The shipped text
 * is parsed too, and is also walked line by line without the parser, to count the desktop reader's
 * entries and to check characters and markup.
 */
#include "plugin/ui/src/help_document.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "help/help_text.h"

namespace hv::plugin::hui {
namespace {

// The table both help readers run: texts and what each reader makes of them.
nlohmann::json helpCases() {
  // The path comes from the build. If the file cannot be read, parse throws and the test fails
  // instead of passing with no cases.
  std::ifstream in(HV_HELP_CASES);
  return nlohmann::json::parse(in);
}

// Follows each category's indices into the flat entry list, so order within a category counts.
// Block kinds are written as integers: renumbering that enum breaks the table.
nlohmann::json asJson(const HelpDocument& doc) {
  nlohmann::json cats = nlohmann::json::array();
  for (const HelpCategory& c : doc.categories) {
    nlohmann::json entries = nlohmann::json::array();
    for (int32_t i : c.entries) {
      const HelpEntry& e = doc.entries[static_cast<size_t>(i)];
      nlohmann::json blocks = nlohmann::json::array();
      for (const HelpBlock& b : e.blocks) blocks.push_back({static_cast<int>(b.kind), b.number, b.text});
      entries.push_back({{"title", e.title}, {"answer", e.answer}, {"blocks", blocks}, {"tags", e.tags}});
    }
    cats.push_back({{"title", c.title}, {"entries", entries}});
  }
  return cats;
}

TEST(HelpDocumentTest, ReadsTheSharedTableOfTexts) {
  const nlohmann::json cases = helpCases();
  for (const auto& c : cases["documents"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const HelpDocument doc = parseHelpDocument(c["text"].get<std::string>(), "plugin");
    EXPECT_EQ(asJson(doc), c["plugin"]);
    for (size_t i = 0; i < doc.categories.size(); ++i) {
      // The way back from entry to category is not part of the JSON, so it is checked here.
      for (int32_t e : doc.categories[i].entries) EXPECT_EQ(doc.entries[static_cast<size_t>(e)].category, i);
    }
  }
}

TEST(HelpDocumentTest, SearchesAsTheSharedTableSays) {
  const nlohmann::json cases = helpCases();
  for (const auto& c : cases["searches"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const HelpDocument doc = parseHelpDocument(c["text"].get<std::string>(), "plugin");
    std::vector<std::string> titles;
    for (int32_t i : searchHelp(doc, c["query"].get<std::string>(), 200)) {
      titles.push_back(doc.entries[static_cast<size_t>(i)].title);
    }
    // Compares whole lists, so the order of the results is tested as well as the matches.
    EXPECT_EQ(titles, c["plugin"].get<std::vector<std::string>>());
  }
}

TEST(HelpDocumentTest, SearchStopsAtTheLimitAndLookupIsExact) {
  const HelpDocument doc = parseHelpDocument("## C\n### a1\nx\n### a2\nx\n### a3\nx\n", "plugin");
  // All three titles match; the limit of 2 keeps the first two in document order.
  EXPECT_EQ(searchHelp(doc, "a", 2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(doc.findByTitle("a2"), 1);
  EXPECT_EQ(doc.findByTitle("A2"), -1);
  EXPECT_EQ(doc.findByTitle(""), -1);
}

TEST(HelpDocumentTest, PlainTextAndTrim) {
  // Only a closed https link loses its angle brackets. A lone asterisk, another tag and an
  // unclosed link stay as they are.
  EXPECT_EQ(helpPlainText("**Join** `x` <https://a/b> a*b <b> <https://c"), "Join x https://a/b a*b <b> <https://c");
  EXPECT_EQ(trimSpaces(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(trimSpaces("   "), "");
}

// The shipped text, as the plug-in and the desktop program read it.
constexpr const char* kCategories[] = {"Getting started", "Sessions and invites", "Audio quality and delay",
                                       "DAW setup", "Voice and screen", "Remote control and safety",
                                       "Troubleshooting", "Privacy and security", "Plans"};

TEST(HelpDocumentTest, ShippedTextHasItsTopicsEntriesAndKeys) {
  const std::string_view text = help::text();
  const HelpDocument doc = parseHelpDocument(text, "plugin");
  ASSERT_EQ(doc.categories.size(), std::size(kCategories));
  for (size_t i = 0; i < doc.categories.size(); ++i) {
    EXPECT_EQ(doc.categories[i].title, kCategories[i]);
    EXPECT_FALSE(doc.categories[i].entries.empty());
  }
  EXPECT_EQ(doc.entries.size(), 60u);
  // Lookup is exact, so rewording one of these headings fails here. Elsewhere a missing title
  // raises no error: openHelpAt just shows the home view.
  for (const char* key : {"What is Halvern Session?", "How do I start my first session?", "Where do I put the plugin?",
                          "I hear nothing", "My firewall or office network blocks it",
                          "What happens if my internet drops for a moment?", "\"Your sign-in expired\"",
                          "Why is there a delay, and how big is it?"}) {
    EXPECT_GE(doc.findByTitle(key), 0) << key;
  }
  // The desktop reader keeps entries without a mark and those marked exactly "app".
  int titles = 0, desktop = 0;
  bool keep = true;
  // Counts the entry that has just ended. Its mark follows its heading, so it can be judged only
  // at the next heading or at the end of the text.
  auto close = [&] {
    if (titles > 0 && keep) ++desktop;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with("### ")) {
      close();
      ++titles;
      keep = true;
    } else if (line.starts_with("## ")) {
      close();
      // The entry before this heading is already counted; false keeps the next close() from
      // counting it twice.
      keep = false;
    } else if (line.starts_with("Applies to:")) {
      // Skips the 11 characters of "Applies to:". Any value but "app" drops the entry.
      keep = trimSpaces(line.substr(11)) == "app";
    }
    start = end + 1;
  }
  close();
  EXPECT_EQ(titles, 78);
  EXPECT_EQ(desktop, 75);
}

TEST(HelpDocumentTest, ShippedTextKeepsTheAuthorsRules) {
  const std::string_view text = help::text();
  EXPECT_EQ(text.find("\xe2\x80\x94"), std::string_view::npos) << "long dash";
  EXPECT_EQ(text.find("\xe2\x80\x93"), std::string_view::npos) << "en dash";
  EXPECT_EQ(text.find("!["), std::string_view::npos) << "image";
  EXPECT_EQ(text.find('{'), std::string_view::npos) << "a name left unreplaced";
  // Lines that start before the first "-->" are exempt from the rule on angle brackets below.
  const size_t body = text.find("-->");
  ASSERT_NE(body, std::string_view::npos);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    EXPECT_FALSE(line.starts_with("|")) << "table: " << line;
    if (start > body) {
      for (size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at + 1)) {
        EXPECT_EQ(line.substr(at, 9), "<https://") << "markup or a bare link: " << line;
        EXPECT_NE(line.find('>', at), std::string_view::npos) << line;
      }
    }
    start = end + 1;
  }
}

}  // namespace
}  // namespace hv::plugin::hui
