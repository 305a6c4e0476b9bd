// The help screen: a searchable browser over the help document with four
// views on one scrolling page (home, a topic, search results, an article).
#include <string>

#include "base/service_domain.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/measure_canvas.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// The page's visible height: drawHelp clips it from y 56 to y 760. The scroll limit and the scroll
// thumb both use it, so it has to change together with that clip.
constexpr float kHelpView = 704;
// Must equal the value that openHelpAt and openHelpHome give to `screen`, since hitTest and
// OnMouseWheel index the same arrays by `screen`.
constexpr size_t kHelp = 3;  // the help screen's index in the page arrays
constexpr TextStyle kTopicTitle{13, 18, "geist-500"};

constexpr std::string_view kStartList[] = {"What is Halvern Session?", "How do I start my first session?",
                                           "Where do I put the plugin?", "I hear nothing"};

// Matches the whole title exactly, so a topic that is renamed in the help document falls back to
// the book icon until its row here is renamed too.
std::string_view topicIcon(std::string_view title) {
  constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
      {"Getting started", "play"},
      {"Sessions and invites", "users"},
      {"Audio quality and delay", "audio-lines"},
      {"DAW setup", "sliders-horizontal"},
      {"Voice and screen", "mic"},
      {"Remote control and safety", "mouse-pointer-click"},
      {"Troubleshooting", "life-buoy"},
      {"Privacy and security", "lock"},
      {"Plans", "sparkles"},
  };
  for (const auto& [t, icon] : kIcons) {
    if (t == title) return icon;
  }
  return "book-open";
}

}  // namespace

// A title that is not found leaves both indexes negative, which drawHelp shows as the home view.
// The query is emptied because a leftover one would outrank the topic once the reader goes back
// from the article.
void HRoot::openHelpAt(std::string_view title) {
  screen = 3;
  helpQuery.clear();
  helpEntry = help.findByTitle(title);
  helpCategory = helpEntry >= 0 ? help.entries[static_cast<size_t>(helpEntry)].category : -1;
  scrollOffset[kHelp] = 0;
}

// Leaves the query and the scroll offset as they were, so a search still held in helpQuery shows
// its results again. drawHelp brings the offset back into range.
void HRoot::openHelpHome() {
  screen = 3;
  helpCategory = -1;
  helpEntry = -1;
}

// Draws one row at `y`, in unscrolled page coordinates, and moves `y` on by 65: a 64 high row and
// a 1 high divider. `entry` must be a valid index, as it is not checked here. The prefix keeps the
// ids of the different lists apart.
void HRoot::questionRow(Canvas& g, float& y, int32_t entry, std::string_view prefix, bool highlight) {
  const HelpEntry& e = help.entries[static_cast<size_t>(entry)];
  const uint64_t id = hitId(std::string(prefix) + std::to_string(entry));
  // helpCategory and helpQuery are left alone, so going back from the article returns to the list
  // it was opened from.
  auto open = [this, entry] {
    helpEntry = entry;
    scrollOffset[kHelp] = 0;
  };
  // A row outside the visible page is not drawn (the clip would drop it),
  // but it keeps its place and its region.
  const float offset = scrollOffset[kHelp];
  // With an offset of 100 the page shows y 156 to 860: a row at y 90 ends at 155 and is skipped,
  // one at y 91 is drawn.
  if (y + 65 < 56 + offset || y > 760 + offset) {
    addHitRegion({20, y, 540, y + 64}, id, std::move(open), {});
    y += 65;
    return;
  }
  if (id == hoverId) g.fill_rounded_rect({12, y, 548, y + 64}, 8, kHover);
  const std::string title = fitText(g, kTitleStyle, e.title, 480);
  // Gets the fitted title, so the marks are measured on the text that is really drawn. It has to
  // run before the text, or the marks would cover it.
  if (highlight) searchHighlight(g, title, 20, y + 10);
  g.text("geist-600", 17.1f, kText, title, {20, y + 10, 510, y + 32}, Align::kLeft);
  const std::string answer = fitText(g, kBodyStyle, e.answer, 480);
  g.text("geist-400", 14.82f, kMuted, answer, {20, y + 32, 510, y + 52}, Align::kLeft);
  drawIcon(g, "chevron-right", {522, y + 23, 540, y + 41}, kMuted, 1.75f);
  g.fill_rounded_rect({20, y + 64, 540, y + 65}, 0, kBorder);
  addHitRegion({20, y, 540, y + 64}, id, std::move(open), {});
  y += 65;
}

// Picks the view from state alone: an open article comes first, then a non-empty query, then a
// topic, then home. Each view moves `y` down as it draws, and the final `y` becomes the content
// height that limits scrolling in the next frame.
void HRoot::drawHelp(Canvas& g) {
  // Both indexes are checked against the document, so a negative or too large one falls through to
  // the next view and is not used as a subscript.
  const bool article = helpEntry >= 0 && static_cast<size_t>(helpEntry) < help.entries.size();
  const bool topic = helpCategory >= 0 && static_cast<size_t>(helpCategory) < help.categories.size();
  std::string title = "Help and setup guide";
  if (article) {
    title = help.categories[static_cast<size_t>(help.entries[static_cast<size_t>(helpEntry)].category)].title;
  } else if (topic) {
    title = help.categories[static_cast<size_t>(helpCategory)].title;
  }
  // addHitRegion stamps this flag on each region. The header stays put while the page scrolls, so
  // its regions must be tested without the scroll offset.
  inPage = false;
  // Goes back one level per press: article to its list, topic to home, and otherwise to screen 0.
  // The two flags are copied because the action runs after this function has returned.
  backHeader(g, title, [this, article, topic] {
    if (article) {
      helpEntry = -1;
    } else if (topic) {
      helpCategory = -1;
    } else {
      screen = 0;
    }
    scrollOffset[kHelp] = 0;
  });

  float& offset = scrollOffset[kHelp];
  viewHeight[kHelp] = kHelpView;
  // The height is the one stored by the previous draw. A content height of 1000 allows offsets up
  // to 296, and anything up to 704 pins the offset to 0.
  offset = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight[kHelp] - kHelpView));
  g.save();
  g.clip({0, 56, 560, 760});
  // From here on everything is placed in unscrolled coordinates. hitTest adds the same offset to
  // the mouse position, which keeps drawing and clicking in step.
  g.translate(0, -offset);
  inPage = true;
  float y = 64;

  if (article) {
    const HelpEntry& e = help.entries[static_cast<size_t>(helpEntry)];
    const HelpCategory& cat = help.categories[static_cast<size_t>(e.category)];
    g.text("geist-400", 14.82f, kMuted, "Help - " + cat.title, {20, 64, 540, 82}, Align::kLeft);
    y = 86;
    // richText returns the height it used, so what follows moves down with the wrapped lines. It
    // wraps at the right edge and stops at the line limit; the bottom of the rectangle plays no
    // part in the layout.
    y += richText(g, {24, 30, "geist-600"}, kText, e.title, {20, y, 540, y + 90}, 3) + 8;
    constexpr TextStyle kBlock{15, 23, "geist-400"};
    for (const HelpBlock& b : e.blocks) {
      if (b.kind == HelpBlockKind::kParagraph) {
        y += richText(g, kBlock, kSecondary, b.text, {20, y, 540, y + 400}, 99) + 10;
      } else {
        // The marker stands in its own column left of x 42, so wrapped lines of the item align
        // with its text and not with the marker.
        const std::string marker = b.kind == HelpBlockKind::kBullet ? "-" : std::to_string(b.number) + ".";
        g.text("geist-400", 17.1f, kSecondary, marker, {24, y, 46, y + 23}, Align::kLeft);
        y += richText(g, kBlock, kSecondary, b.text, {42, y, 540, y + 400}, 99) + 6;
      }
    }
    y += 12;
    g.fill_rounded_rect({20, y, 540, y + 76}, 12, kRaised);
    g.stroke_rounded_rect({20.5f, y + 0.5f, 539.5f, y + 75.5f}, 12, kBorder, 1);
    g.text("geist-600", 15.96f, kText, "Still stuck?", {36, y + 12, 540, y + 32}, Align::kLeft);
    const std::string contact = "Open Connection details, press Copy diagnostics and send it to " +
                                std::string(kSupportEmail) + ".";
    richText(g, kBodyStyle, kMuted, contact, {36, y + 34, 524, y + 76}, 2);
    y += 96;
    g.text("geist-500", 14.82f, kMuted, "More in " + cat.title, {20, y, 540, y + 18}, Align::kLeft);
    y += 22;
    int rows = 0;
    for (int32_t other : cat.entries) {
      // Skipped before the count, so the open article does not use up one of the four rows.
      if (other == helpEntry) continue;
      if (rows++ >= 4) break;
      questionRow(g, y, other, "more-", false);
    }
  } else {
    const uint64_t searchId = hitId("search");
    g.fill_rounded_rect({20, 64, 540, 104}, 8, kWell);
    g.stroke_rounded_rect({20.5f, 64.5f, 539.5f, 103.5f}, 8, searchId == hoverId ? kMuted : kRing, 1);
    drawIcon(g, "search", {32, 75, 50, 93}, kSecondary, 1.75f);
    if (helpQuery.empty()) {
      g.text("geist-400", 15.96f, kMuted, "Search help, for example: no sound", {62, 64, 500, 104}, Align::kLeft);
    } else {
      g.text("geist-400", 15.96f, kText, helpQuery, {62, 64, 500, 104}, Align::kLeft);
    }
    addHitRegion({20, 64, 540, 104}, searchId, [this] {
      const float off = scrollOffset[kHelp];
      // The text entry lies over the canvas outside the page's translation, so the offset is taken
      // off by hand to put it on the scrolled field.
      openTextEntry(kTextHelpSearch, {63, 67 - off, 537, 101 - off},
                    {"geist-400", 15.96f, kText, kWell, Align::kLeft}, helpQuery, 80);
    }, {});
    // Comes after the field's own region because hitTest prefers the newest one; the other way
    // round a click on the x would open the text entry.
    if (!helpQuery.empty()) iconButton(g, {504, 66, 538, 102}, "x", "Clear search", [this] { helpQuery.clear(); });
    y = 120;

    if (!helpQuery.empty()) {
      const std::vector<int32_t> results = searchHelp(help, helpQuery, 200);
      const std::string heading = results.empty()
                                      ? std::string("No answers found. Try other words, or browse the topics.")
                                      : std::to_string(results.size()) + (results.size() == 1 ? " answer" : " answers");
      g.text("geist-500", 14.82f, kMuted, heading, {20, y, 540, y + 18}, Align::kLeft);
      y += 22;
      for (int32_t r : results) questionRow(g, y, r, "res-", true);
    } else if (topic) {
      for (int32_t e : help.categories[static_cast<size_t>(helpCategory)].entries) questionRow(g, y, e, "cat-", false);
    } else {
      g.text("geist-500", 14.82f, kMuted, "Start here", {20, y, 540, y + 18}, Align::kLeft);
      y += 20;
      for (std::string_view t : kStartList) {
        // A title the document lacks is left out, and the rows after it close up.
        if (const int32_t e = help.findByTitle(t); e >= 0) questionRow(g, y, e, "start-", false);
      }
      y += 20;
      g.text("geist-500", 14.82f, kMuted, "All topics", {20, y, 540, y + 18}, Align::kLeft);
      y += 24;
      const size_t n = help.categories.size();
      // Lets richText run once without drawing, to learn the title's height before its position is
      // chosen.
      MeasureCanvas measure(g);
      for (size_t i = 0; i < n; ++i) {
        // Two columns of 256 with a gap of 8: x 20 to 276 and 284 to 540.
        const float x = i % 2 == 0 ? 20 : 284;
        const HelpCategory& cat = help.categories[i];
        const uint64_t id = hitId("topic" + std::to_string(i));
        g.fill_rounded_rect({x, y, x + 256, y + 42}, 10, id == hoverId ? kHover : kWell);
        g.stroke_rounded_rect({x + 0.5f, y + 0.5f, x + 255.5f, y + 41.5f}, 10, kBorder, 1);
        drawIcon(g, topicIcon(cat.title), {x + 12, y + 12, x + 30, y + 30}, kSecondary, 1.75f);
        // The title takes what the count leaves, on two lines when one is
        // too short for it, and is never cut.
        const std::string count = std::to_string(cat.entries.size());
        // The count ends at x + 244 and the title stops 10 before it: a count 18 wide puts the
        // title's right edge at x + 216.
        const float titleRight = x + 244 - g.text_width("geist-mono-500", 14.82f, count) - 10;
        const std::string title = literalMarkup(cat.title);
        const float titleH = richText(measure, kTopicTitle, kText, title, {x + 40, 0, titleRight, 36}, 2);
        // Centres the title in the 42 high tile: one line of 18 starts 12 down, two lines start 3
        // down.
        const float titleTop = y + (42 - titleH) / 2;
        richText(g, kTopicTitle, kText, title, {x + 40, titleTop, titleRight, titleTop + titleH}, 2);
        g.text("geist-mono-500", 14.82f, kMuted, count, {x + 226, y, x + 244, y + 42}, Align::kRight);
        const auto index = static_cast<int32_t>(i);
        addHitRegion({x, y, x + 256, y + 42}, id, [this, index] {
          helpCategory = index;
          scrollOffset[kHelp] = 0;
        }, {});
        // Moves down after the right tile, or after the last one when it stands alone on the left.
        // Nine topics take five rows, 250 in all.
        if (i % 2 == 1 || i + 1 == n) y += 50;
      }
      y += 8;
      const std::string site(kServiceDomain);
      button(g, {20, y, 540, y + 40}, "Full help on " + site, 1, "full-help", [this, site] {
        if (gui::Editor* ui = GetUI()) ui->open_url("https://" + site + "/help/session");
      }, "external-link");
      y += 52;
    }
  }

  // The thumb is drawn after this so that it is neither moved by the scroll offset nor clipped to
  // the page.
  g.restore();
  inPage = false;
  // Turns the last `y` into a height measured from the page top at 56, with a margin of 12. A `y`
  // of 800 gives 756, which leaves 52 to scroll.
  contentHeight[kHelp] = y + 12 - 56;
  drawScrollThumb(g, 56, kHelpView, contentHeight[kHelp], offset);
}

}  // namespace hv::plugin::hui
