/*
 * Turns the help text into categories and entries, and ranks entries for a search.
 * parseHelpDocument cuts the text into lines and feeds them to the parser, which gathers one entry
 * at a time and stores it when the next heading or the end of the text arrives. Entries and
 * categories refer to each other by index, so the final step renumbers the categories once empty
 * ones are gone. The search works on lowercase copies and leaves the document unchanged.
 */
#include "plugin/ui/src/help_document.h"

#include <algorithm>
#include <utility>

namespace hv::plugin::hui {
namespace {

// Unlike std::isspace, this ignores the locale and takes negative char values, which UTF-8 bytes
// can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Changes A to Z only, so UTF-8 sequences and the length stay as they are; accented letters
// therefore match only in the same case.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Takes the lines in order through line(), then finish() once, which moves the document out. The
// client word is held as a view and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view client) : client_(client) {}

  void line(std::string_view l) {
    if (inComment_) {
      // The line that closes a comment is dropped whole, with any text after the marker.
      if (l.size() > 2 && contains(l, "-->")) inComment_ = false;
      return;
    }
    const std::string_view trimmed = trimSpaces(l);
    if (trimmed.size() >= 4 && trimmed.starts_with("<!--")) {
      if (!(l.size() > 2 && contains(l, "-->"))) inComment_ = true;
      return;
    }
    // Headings are looked for in the untrimmed line, so an indented one counts as ordinary text.
    if (l.size() > 3 && l.starts_with("### ")) {
      finishEntry();
      title_ = std::string(trimSpaces(l.substr(4)));
      inEntry_ = true;
      return;
    }
    if (l.size() > 2 && l.starts_with("## ")) {
      finishEntry();
      doc_.categories.push_back({std::string(trimSpaces(l.substr(3))), {}});
      return;
    }
    if (l.size() > 1 && l.starts_with("# ")) return;
    // Text before the first question, or between a category heading and its first question, is
    // skipped.
    if (!inEntry_) return;
    const std::string_view s = trimmed;
    if (s.empty()) {
      flush();
    } else if (s.starts_with("Tags:")) {
      flush();
      tags_ = std::string(trimSpaces(s.substr(5)));
    } else if (s.starts_with("Applies to:")) {
      flush();
      const std::string value = lowerAscii(trimSpaces(s.substr(11)));
      // A substring test against the lowercased value, so the client word must itself be lower
      // case to match. An empty client word keeps every entry.
      if (!client_.empty() && !contains(value, client_)) excluded_ = true;
    } else if (s.starts_with("- ")) {
      flush();
      blocks_.push_back({HelpBlockKind::kBullet, 0, std::string(trimSpaces(s.substr(2)))});
    } else if (size_t digits = stepDigits(s); digits > 0) {
      flush();
      int32_t number = 0;
      // "12. Open" has two digits and gives 1, then 12; the text starts at index 4. stepDigits
      // allows two digits at most, so the number cannot overflow.
      for (size_t i = 0; i < digits; ++i) number = number * 10 + (s[i] - '0');
      blocks_.push_back({HelpBlockKind::kStep, number, std::string(trimSpaces(s.substr(digits + 2)))});
    } else {
      // Lines that follow each other join into one paragraph with a space between; a blank line,
      // item, step, tag or heading ends it.
      if (!paragraph_.empty()) paragraph_ += ' ';
      paragraph_ += s;
    }
  }

  HelpDocument finish() && {
    finishEntry();
    std::vector<int32_t> remap(doc_.categories.size(), -1);
    std::vector<HelpCategory> kept;
    for (size_t i = 0; i < doc_.categories.size(); ++i) {
      // A category can be empty because every question in it was excluded for this client.
      if (doc_.categories[i].entries.empty()) continue;
      remap[i] = static_cast<int32_t>(kept.size());
      kept.push_back(std::move(doc_.categories[i]));
    }
    doc_.categories = std::move(kept);
    // With the middle one of three categories empty, remap is 0, -1, 1. No entry can meet the -1,
    // since its category lists at least that entry.
    for (HelpEntry& e : doc_.entries) e.category = remap[static_cast<size_t>(e.category)];
    return std::move(doc_);
  }

 private:
  // One or two digits, a full stop, a space and at least one byte after the stop.
  static size_t stepDigits(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    if (n < 1 || n > 2) return 0;
    if (s.size() < n + 3 || s[n] != '.' || s[n + 1] != ' ') return 0;
    return n;
  }

  void flush() {
    std::string text(trimSpaces(paragraph_));
    paragraph_.clear();
    if (!text.empty() && inEntry_) blocks_.push_back({HelpBlockKind::kParagraph, 0, std::move(text)});
  }

  // Stores the entry in progress, unless it is excluded or no category has come yet, and resets
  // the state for the next one. The flush comes first so that a last open paragraph still belongs
  // to the entry.
  void finishEntry() {
    flush();
    if (inEntry_ && !excluded_ && !doc_.categories.empty()) {
      HelpEntry e;
      e.title = std::move(title_);
      e.blocks = std::move(blocks_);
      e.tags = std::move(tags_);
      e.answer = shortAnswer(e.blocks);
      e.category = static_cast<int32_t>(doc_.categories.size() - 1);
      // Taken before the push_back below, the size is the index the entry is about to get.
      doc_.categories.back().entries.push_back(static_cast<int32_t>(doc_.entries.size()));
      doc_.entries.push_back(std::move(e));
    }
    title_.clear();
    blocks_.clear();
    tags_.clear();
    inEntry_ = false;
    excluded_ = false;
  }

  static std::string shortAnswer(const std::vector<HelpBlock>& blocks) {
    if (blocks.empty()) return {};
    auto first = std::find_if(blocks.begin(), blocks.end(),
                              [](const HelpBlock& b) { return b.kind == HelpBlockKind::kParagraph; });
    // With no paragraph at all, the first item or step serves as the answer.
    if (first == blocks.end()) first = blocks.begin();
    std::string answer = helpPlainText(first->text);
    // A paragraph ending in a colon only introduces a list, so the items up to the next paragraph
    // are added: "Try this:" with items A and B becomes "Try this: A B".
    if (!answer.empty() && answer.back() == ':') {
      for (auto it = first + 1; it != blocks.end() && it->kind != HelpBlockKind::kParagraph; ++it) {
        answer += ' ';
        answer += helpPlainText(it->text);
      }
    }
    return answer;
  }

  std::string_view client_;
  HelpDocument doc_;
  std::string title_;
  std::vector<HelpBlock> blocks_;
  std::string tags_;
  std::string paragraph_;
  bool inComment_ = false;
  bool inEntry_ = false;
  bool excluded_ = false;
};

}  // namespace

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string helpPlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "**") == 0) {
      i += 2;
    } else if (text[i] == '`') {
      // A single backquote is dropped even without a partner; an angle-bracket link needs its
      // closing bracket, or it stays as written.
      ++i;
    } else if (text.compare(i, 9, "<https://") == 0 && text.find('>', i + 9) != std::string_view::npos) {
      const size_t close = text.find('>', i + 9);
      out.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

HelpDocument parseHelpDocument(std::string_view text, std::string_view client) {
  Parser parser(client);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view l = text.substr(0, end);
    // Without a final newline, the rest of the text is the last line and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    parser.line(l);
  }
  return std::move(parser).finish();
}

int32_t HelpDocument::findByTitle(std::string_view title) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].title == title) return static_cast<int32_t>(i);
  }
  return -1;
}

std::vector<int32_t> searchHelp(const HelpDocument& document, std::string_view query, size_t limit) {
  const std::string lowered = lowerAscii(query);
  std::vector<std::string_view> words;
  // The words are views into lowered, which has to stay alive and unchanged until scoring is done.
  std::string_view rest = lowered;
  while (!rest.empty()) {
    size_t start = 0;
    while (start < rest.size() && isSpace(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    if (end > start) words.push_back(rest.substr(start, end - start));
    rest = rest.substr(end);
  }
  if (words.empty()) return {};
  std::vector<std::pair<int, int32_t>> scored;
  for (size_t i = 0; i < document.entries.size(); ++i) {
    const HelpEntry& e = document.entries[i];
    const std::string title = lowerAscii(e.title), tags = lowerAscii(e.tags), answer = lowerAscii(e.answer);
    int score = 0;
    // Per word, a title hit gives 4 points, or 5 if the tags have it too; tags without the title
    // give 2, the answer alone 1. One matching word is enough to be listed.
    for (std::string_view w : words) {
      const bool inTitle = contains(title, w);
      if (inTitle) score += 3;
      if (contains(tags, w)) {
        score += 2;
      } else if (contains(answer, w) || inTitle) {
        score += 1;
      }
    }
    if (score > 0) scored.emplace_back(-score, static_cast<int32_t>(i));
  }
  // Scores are stored negated, so ascending order puts the best first and ties go by document
  // order: scores 4, 5, 4 come out as entries 1, 0, 2.
  std::stable_sort(scored.begin(), scored.end());
  std::vector<int32_t> out;
  for (size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(scored[i].second);
  return out;
}

}  // namespace hv::plugin::hui
