// The help text's reader: the text (a small subset of Markdown: "##"
// categories, "###" questions, paragraphs, "- " items, "1. " steps, "Tags:"
// and "Applies to:" lines, comments) becomes a HelpDocument for one client
// word ("plugin" here). Parsing never fails: unknown lines become paragraph
// text or are skipped. Plain functions and values, [any] thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv::plugin::hui {

enum class HelpBlockKind : int32_t { kParagraph = 0, kBullet = 1, kStep = 2 };

struct HelpBlock {
  HelpBlockKind kind = HelpBlockKind::kParagraph;
  int32_t number = 0;  // a step's written number; 0 for the other kinds
  std::string text;    // trimmed, inline markup kept
  bool operator==(const HelpBlock&) const = default;
};

struct HelpEntry {
  std::string title;
  std::string answer;  // the short answer, plain text
  std::vector<HelpBlock> blocks;
  std::string tags;
  int32_t category = 0;
  bool operator==(const HelpEntry&) const = default;
};

struct HelpCategory {
  std::string title;
  std::vector<int32_t> entries;  // indices into HelpDocument::entries
  bool operator==(const HelpCategory&) const = default;
};

struct HelpDocument {
  std::vector<HelpCategory> categories;
  std::vector<HelpEntry> entries;

  // The first entry whose title equals `title` byte for byte, or -1.
  int32_t findByTitle(std::string_view title) const;
  bool operator==(const HelpDocument&) const = default;
};

HelpDocument parseHelpDocument(std::string_view text, std::string_view client);
// Up to `limit` entry indices, best first; empty when the query has no word.
std::vector<int32_t> searchHelp(const HelpDocument& document, std::string_view query, size_t limit);
// The text without bold markers and backquotes, links in angle brackets bare.
std::string helpPlainText(std::string_view text);
std::string_view trimSpaces(std::string_view text);

}  // namespace hv::plugin::hui
