// What every screen draws with on top of the kit's canvas: fitted and
// wrapped text, the help search marks, icons recoloured and cached, avatars
// and icon tiles.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;

// Three plain dots, one byte each, measured and drawn as ordinary text.
constexpr std::string_view kDots = "...";

// In UTF-8 the bytes after a character's first have the form 10xxxxxx.
bool isContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Byte offsets of the starts of each UTF-8 character of `text`.
void characterStarts(std::string_view text, std::vector<size_t>& starts) {
  // The caller's vector is emptied first. For a one-byte, a two-byte and a one-byte character the
  // starts are 0, 1 and 3.
  starts.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isContinuation(text[i])) starts.push_back(i);
  }
}

// Changes ASCII letters only, so the length stays the same and an offset found in the result is
// valid in the original. searchHighlight depends on that.
std::string lowerAsciiText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The buffer holds two digits and the closing zero. The format picks the letter case.
std::string hex2(uint8_t v, const char* format) {
  char buf[4];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// drawAvatar takes its hash modulo 6, so the number of colours and that 6 must change together.
constexpr Color kAvatarColors[] = {{0xE9, 0xB0, 0x64}, {0x8E, 0xC5, 0xFF}, {0x5F, 0xD3, 0x94},
                                   {0xD9, 0xA6, 0xF2}, {0xF2, 0xA4, 0x8E}, {0x9F, 0xD3, 0xC7}};

}  // namespace

// The floats go in as raw bytes, so two sizes that differ in the last bit get separate entries.
// The key is good for lookups in memory, not for display.
std::string HRoot::measureKey(std::string_view font, float size, std::string_view text, float width) const {
  std::string key(font);
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(reinterpret_cast<const char*>(&width), sizeof width);
  key += text;
  return key;
}

void HRoot::keepMeasure(std::string key, std::string value) {
  constexpr size_t kMostMeasures = 4096;
  // Empties the whole cache when it is full, which bounds its memory without tracking age; the
  // next frames measure again.
  if (measures_.size() >= kMostMeasures) measures_.clear();
  measures_.emplace(std::move(key), std::move(value));
}

float HRoot::wordWidth(Canvas& g, std::string_view font, float size, std::string_view word) {
  // The -1 stands where fitText puts its maximum width. It keeps the two kinds of entry apart, as
  // this one stores the bytes of a float and that one stores text.
  std::string key = measureKey(font, size, word, -1);
  if (const auto it = measures_.find(key); it != measures_.end()) {
    float w = 0;
    std::memcpy(&w, it->second.data(), sizeof w);
    return w;
  }
  const float w = g.text_width(font, size, word);
  keepMeasure(std::move(key), std::string(reinterpret_cast<const char*>(&w), sizeof w));
  return w;
}

// Cached by font, drawn size, text and width, so an unchanged label is shaped in the first frame
// and looked up afterwards.
std::string HRoot::fitText(Canvas& g, const TextStyle& style, std::string_view text, float maxWidth) {
  const std::string_view font = style.font.empty() ? std::string_view("Roboto-Regular") : style.font;
  const float size = style.drawnSize();
  std::string key = measureKey(font, size, text, maxWidth);
  if (const auto it = measures_.find(key); it != measures_.end()) return it->second;
  std::string fitted = fitUncached(g, font, size, text, maxWidth);
  keepMeasure(std::move(key), fitted);
  return fitted;
}

// Returns the text whole if it fits, else the longest start that fits together with the dots. The
// result has at least one character, even when that one is too wide.
std::string HRoot::fitUncached(Canvas& g, std::string_view font, float size, std::string_view text, float maxWidth) {
  // One shaping gives the whole width and each glyph's pen position; when
  // glyphs and characters pair up one to one (no ligature), a prefix's width
  // is the pen position of the glyph after it, so no prefix is shaped again.
  const float width = fonts_.shape(font, text, glyphs_) * size;
  if (width <= maxWidth) return std::string(text);
  const float dots = g.text_width(font, size, kDots);
  std::vector<size_t> starts;
  characterStarts(text, starts);
  if (starts.size() <= 1) return std::string(text);
  size_t keep = 0;  // characters kept before the dots
  if (glyphs_.size() == starts.size()) {
    // Glyph k's position is the width of the k characters before it. At size 10, width 50 and dots
    // 8, a glyph 4 at 4.1 fits (41 + 8) and a glyph 5 at 5.0 does not, so 4 are kept.
    for (size_t k = starts.size() - 1; k >= 1; --k) {
      if (glyphs_[k].x * size + dots <= maxWidth) {
        keep = k;
        break;
      }
    }
  } else {
    size_t lo = 0, hi = starts.size() - 1;  // the longest fitting prefix, by halving
    while (lo < hi) {
      // Rounded up so that the range shrinks each time: with lo 2 and hi 3, rounding down would
      // give 2 again and the loop could not end.
      const size_t mid = (lo + hi + 1) / 2;
      if (g.text_width(font, size, text.substr(0, starts[mid])) + dots <= maxWidth) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    keep = lo;
  }
  // The pen positions leave out the kerning against the dots: settle the
  // choice on the joint width, which moves it by a character at most.
  auto fits = [&](size_t k) {
    return g.text_width(font, size, std::string(text.substr(0, starts[k])) + std::string(kDots)) <= maxWidth;
  };
  // The second test keeps the dots from being added behind the complete text.
  if (keep >= 1 && keep + 1 < starts.size() && fits(keep + 1)) {
    ++keep;
  } else {
    while (keep > 1 && !fits(keep)) --keep;
  }
  // With room for one character or less, that character stands without dots.
  if (keep <= 1) return std::string(text.substr(0, starts.size() > 1 ? starts[1] : text.size()));
  return std::string(text.substr(0, starts[keep])) + std::string(kDots);
}

// Puts a backslash before each character richText treats as markup, so a*b becomes a\*b and is
// drawn as a*b. The backslash itself is escaped too, or it would swallow the character after it.
std::string literalMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// First splits the text into words and spaces, then places them line by line. Returns the height
// used, or 0 when there is no word. Works the same on a MeasureCanvas, which is how callers learn
// the height beforehand.
float HRoot::richText(Canvas& g, const TextStyle& style, Color color, std::string_view text, const Rect& rect,
                      int maxLines) {
  struct Token {
    std::string word;  // empty for a space
    bool bold;
  };
  std::vector<Token> tokens;
  bool bold = false;
  std::string word;
  auto endWord = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), bold});
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is drawn as a character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      word += text[++i];  // escaped by literalMarkup: drawn as it is
    } else if (text.compare(i, 2, "**") == 0) {
      // Closes the word before the switch, so it keeps the look it began with. Bold ending inside
      // a word gives two words with no space between them.
      endWord();
      bold = !bold;
      ++i;
    } else if (text[i] == '`') {
      continue;
    } else if (text[i] == ' ') {
      endWord();
      tokens.push_back({"", bold});
    } else {
      word += text[i];
    }
  }
  endWord();
  if (tokens.empty()) return 0;

  const std::string_view font = style.font.empty() ? std::string_view("Roboto-Regular") : style.font;
  const float size = style.drawnSize();
  // The difference of two measured words gives the space as it falls between letters.
  const float space = wordWidth(g, font, size, "a b") - wordWidth(g, font, size, "ab");
  // Words are laid out one by one; consecutive words of one look on one line
  // are drawn as one run, which shapes far fewer texts than a call a word.
  struct Run {
    std::string text;
    bool bold = false;
    float left = 0;
  } run;
  float x = rect.left, y = rect.top, runRight = 0;
  int lines = 1;
  bool lineEmpty = true;
  bool drewAny = false;
  int spaces = 0;  // since the last word on this line
  auto flush = [&] {
    if (run.text.empty()) return;
    g.text(run.bold ? std::string_view("geist-600") : font, size, run.bold ? kText : color, run.text,
           {run.left, y, runRight + 2, y + style.lineHeight}, gui::Align::kLeft);
    run.text.clear();
  };
  for (const Token& t : tokens) {
    if (t.word.empty()) {
      // Spaces before a line's first word take no room, so text starts at the left edge.
      if (!lineEmpty) {
        x += space;
        ++spaces;
      }
      continue;
    }
    const std::string_view wordFont = t.bold ? std::string_view("geist-600") : font;
    const float w = wordWidth(g, wordFont, size, t.word);
    // The first word of the text is placed even if it is wider than the rectangle. The half unit
    // absorbs rounding when a line fits exactly.
    if (!lineEmpty && x + w > rect.right + 0.5f) {
      flush();
      // The finished line is already drawn; the remaining words are dropped without dots.
      if (lines >= maxLines) break;
      ++lines;
      y += style.lineHeight;
      x = rect.left;
      spaces = 0;
    }
    // A change of look starts a new run. `x` has already moved past the spaces, so the gap stays
    // although they are not part of either run.
    if (!run.text.empty() && run.bold != t.bold) flush();
    if (run.text.empty()) {
      run.bold = t.bold;
      run.left = x;
    } else {
      run.text.append(static_cast<size_t>(spaces), ' ');
    }
    run.text += t.word;
    spaces = 0;
    drewAny = true;
    lineEmpty = false;
    x += w;
    runRight = x;
  }
  flush();
  return drewAny ? y - rect.top + style.lineHeight : 0;
}

// Marks each part of the query in the title, split at spaces and without regard to ASCII case.
// Parts under two bytes are skipped, so "a mic" marks only "mic".
void HRoot::searchHighlight(Canvas& g, std::string_view title, float x, float y) {
  const std::string lowTitle = lowerAsciiText(title), query = lowerAsciiText(helpQuery);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find(' ', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view part = std::string_view(query).substr(start, end - start);
    if (part.size() >= 2) {
      for (size_t at = lowTitle.find(part); at != std::string::npos; at = lowTitle.find(part, at + part.size())) {
        // Both edges come from widths measured from the title's start, with the font and size
        // questionRow draws it in; a change there has to be made here too.
        const float a = g.text_width("geist-600", 17.1f, title.substr(0, at));
        const float b = g.text_width("geist-600", 17.1f, title.substr(0, at + part.size()));
        g.fill_rounded_rect({x + a - 1, y + 1, x + b + 1, y + 21}, 3, withAlpha(kAmber, 46));
      }
    }
    start = end + 1;
  }
}

// Keeps one parsed document per name, colour, alpha and stroke width. The rectangle is not in the
// key, as one document serves all sizes. A name without SVG or text that does not load draws
// nothing and is not cached.
void HRoot::drawIcon(Canvas& g, std::string_view name, const Rect& rect, Color color, float strokeWidth) {
  const std::string key = std::string(name) + "-" + hex2(color.r, "%02x") + hex2(color.g, "%02x") +
                          hex2(color.b, "%02x") + "-" + hex2(color.a, "%02x") + "-" +
                          formatText("%.2f", strokeWidth);
  if (const auto it = iconCache.find(key); it != iconCache.end()) {
    g.svg(it->second, rect);
    return;
  }
  const std::string_view stored = iconSvg(name);
  if (stored.empty()) return;
  std::string svg(stored);
  const std::string hex = "#" + hex2(color.r, "%02X") + hex2(color.g, "%02X") + hex2(color.b, "%02X");
  // Goes on behind the inserted colour. The 12 is the length of the word replaced.
  for (size_t at = svg.find("currentColor"); at != std::string::npos; at = svg.find("currentColor", at)) {
    svg.replace(at, 12, hex);
    at += hex.size();
  }
  constexpr std::string_view kStroke2 = "stroke-width=\"2\"";
  if (const size_t at = svg.find(kStroke2); at != std::string::npos) {
    svg.replace(at, kStroke2.size(), "stroke-width=\"" + formatText("%.2f", strokeWidth) + "\"");
  }
  // An opaque colour needs no attribute. An alpha of 128 becomes an opacity of 0.50 on the root
  // element, inserted right after its four-character opening.
  if (color.a <= 254) {
    if (const size_t at = svg.find("<svg"); at != std::string::npos) {
      svg.insert(at + 4, " opacity=\"" + formatText("%.2f", color.a / 255.0) + "\"");
    }
  }
  auto doc = gui::SvgDocument::load(svg);
  if (!doc) return;
  const auto placed = iconCache.emplace(key, std::move(doc).value()).first;
  g.svg(placed->second, rect);
}

// The colour comes from a 32-bit FNV-1a hash of the name, so a name keeps its colour from run to
// run. An empty name takes the second colour and a question mark.
void HRoot::drawAvatar(Canvas& g, float cx, float cy, float diameter, std::string_view name) {
  size_t index = 1;
  if (!name.empty()) {
    uint32_t h = 0x811c9dc5u;
    for (char c : name) {
      h ^= static_cast<uint8_t>(c);
      h *= 16777619u;
    }
    index = h % 6;
  }
  g.fill_circle(cx, cy, diameter / 2, kAvatarColors[index]);
  std::string initials;
  bool wordStart = true;
  for (char ch : name) {
    const auto c = static_cast<uint8_t>(ch);
    if (initials.size() >= 2) break;
    if (c == ' ' || c == '-' || c == '@' || c == '_') {
      wordStart = true;
    } else if (c >= 128) {
      // Skipped without ending the wait for a word's start: a name whose first letter is not ASCII
      // gets its next ASCII letter or digit as the initial.
      continue;
    } else if (wordStart && std::isalnum(c)) {
      initials += static_cast<char>(std::toupper(c));
      wordStart = false;
    }
  }
  if (initials.empty()) initials = "?";
  const float r = diameter / 2;
  // The floor of 13 takes over below a diameter of about 31. At 32 the size is 13.44 times 1.14,
  // about 15.3.
  g.text("geist-600", std::max(0.42f * diameter, 13.0f) * 1.14f, {0x11, 0x12, 0x14}, initials,
         {cx - r, cy - r, cx + r, cy + r}, gui::Align::kCenter);
}

void HRoot::iconTile(Canvas& g, float x, float y, std::string_view icon, Color color) {
  // The alpha is left out of the comparison, so a translucent coral gets the reddish tile too.
  const bool coral = color.r == kCoral.r && color.g == kCoral.g && color.b == kCoral.b;
  g.fill_rounded_rect({x, y, x + 56, y + 56}, 12, coral ? Color{0x2A, 0x1D, 0x1E} : kHover);
  drawIcon(g, icon, {x + 16, y + 16, x + 40, y + 40}, color, 1.75f);
}

}  // namespace hv::plugin::hui
