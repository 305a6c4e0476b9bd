// The connection details screen: one verdict, the measurements of the link
// as rows, the diagnostics copy for support and the way to the help on
// delay; and the reconnect line and the support report built from the same
// snapshot.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <clocale>
#include <locale.h>

#include "base/service_domain.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/plugin_version.h"
#include "plugin/service/session_client.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/measure_canvas.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// The scroll view's height in pixels: the clip in drawDetails runs from y 56 to 716, so the three
// numbers change together.
constexpr float kDetailsView = 660;
constexpr size_t kDetails = 2;  // the details screen's index in the page arrays

// Appends printf output under the C locale (hosts set LC_NUMERIC, and a
// comma would stand in the report's decimals).
void appendFormat(std::string& out, const char* format, ...) {
  // Made once per thread and kept. If newlocale fails, the handle stays null and the text is
  // printed under whatever locale the thread has.
  static thread_local locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  // uselocale switches the calling thread alone, so other threads of the host keep their locale;
  // the old one goes back right after the print.
  const locale_t previous = c != locale_t{} ? uselocale(c) : locale_t{};
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (previous != locale_t{}) uselocale(previous);
  // vsnprintf returns the length the full text would have needed, so a longer text is cut to the
  // 1023 bytes that are in buf. A negative result, an error, appends nothing.
  if (n > 0) out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

}  // namespace

std::string HRoot::retryText() const {
  const double left = (status.client.nextRetryAtMs - nowMs(plugin.clock())) / 1000;
  // Rounded up, so 2300 ms left reads "3 s" and the countdown does not show 0. A time already
  // reached or past gives 0 or less and falls through to "Trying now".
  const int64_t seconds = static_cast<int64_t>(std::ceil(left));
  if (status.client.state == kReconnecting && seconds > 0) {
    return "Audio picks up by itself. Next try in " + std::to_string(seconds) + " s.";
  }
  return "Audio picks up by itself. Trying now.";
}

// Adds one line per topic from the current status snapshot. The wording of the traffic figure
// follows the direction: upload when sending, download otherwise.
std::string HRoot::diagnosticsText() const {
  const ClientState& c = status.client;
  const bool sending = plugin.isSending();
  std::string out;
  appendFormat(out, "Halvern Session %s %s (%s)\n", kPluginVersion, standalone ? "app" : "plugin",
               platformName());
  appendFormat(out, "state %s, mode %s, host %s, role %s\n", connStateName(static_cast<uint32_t>(c.state)).c_str(),
               sending ? "send" : "receive", status.hosting ? "yes" : "no", c.role.c_str());
  appendFormat(out, "round trip %.0f ms, %s %.0f kbps, quality %s\n", c.roundTripMs, sending ? "upload" : "download",
               status.kbps, status.codecLabel.c_str());
  appendFormat(out,
               "reserve %.0f / %d ms, loss %.2f %%, concealed %llu, refills %llu, late %llu, upload drops %llu, "
               "starved %llu\n",
               status.bufferMs, status.targetMs, status.lossPct, static_cast<unsigned long long>(status.concealed),
               static_cast<unsigned long long>(status.rebuffers), static_cast<unsigned long long>(status.late),
               static_cast<unsigned long long>(status.sendDrops), static_cast<unsigned long long>(status.starved));
  appendFormat(out, "people %d, reconnects %d\n", static_cast<int>(c.peers.size()), c.reconnects);
  appendFormat(out, "channels in %d out %d, %.0f Hz\n", plugin.inputChannels(), plugin.outputChannels(),
               plugin.sampleRate());
  // Caps the whole report at 1023 bytes, as each append is capped on its own; what is lost is the
  // end, the channel line first.
  if (out.size() > 1023) out.resize(1023);
  return out;
}

// Builds the rows afresh from the status on each call; drawDetails measures and draws the same
// vector. The fields are label, help, value, colour and check mark, and a value that does not
// apply right now is "-" in most rows.
std::vector<DetailRow> HRoot::detailRows() const {
  const ClientState& c = status.client;
  const bool sending = plugin.isSending();
  const bool connected = c.state == kConnected;
  const bool hostingLive = connected && status.hosting;
  std::vector<DetailRow> rows;
  // Judged on the unrounded value: 149.6 ms prints as "150 ms" and still counts as fast. Without a
  // connection the row gets neither the green nor the check.
  const bool fastTrip = connected && c.roundTripMs < 150;
  rows.push_back({"Round trip to " + std::string(kServiceDomain),
                  "Time for a message to reach the server and back. Under 150 ms is great.",
                  connected ? formatText("%.0f ms", c.roundTripMs) : "-", fastTrip ? kGreen : kText, fastTrip});
  if (sending) {
    rows.push_back({"Sending", "Auto quality steps down by itself if the connection struggles.",
                    hostingLive ? codecInWords() : "Silent", kText, false});
  } else {
    rows.push_back({"Receiving", "What the host sends right now.",
                    status.codecLabel.empty() ? "-" : codecInWords(), kText, false});
  }
  // The status holds kbit/s, so 2304 shows as "2.3 Mbit/s". A rate of 1 kbit/s or less shows as a
  // dash.
  rows.push_back({sending ? "Upload" : "Download",
                  sending ? "What this computer sends right now." : "What this computer receives right now.",
                  connected && status.kbps > 1 ? formatText("%.1f Mbit/s", status.kbps / 1000) : "-", kText, false});
  // Says nothing about whether the loss is being measured, so both rows that use it also require a
  // live stream before they show the check mark.
  const bool lowLoss = status.lossPct < 1;
  if (sending) {
    rows.push_back({"Worst listener loss", "Audio a listener had to fill in. Under 1 % is not audible.",
                    hostingLive ? formatText("%.1f %%", status.lossPct) : "-", lowLoss ? kGreen : kAmber,
                    hostingLive && lowLoss});
    rows.push_back({"Upload drops", "Audio your upload could not keep up with. Above 0, quality steps down.",
                    std::to_string(status.sendDrops), status.sendDrops > 0 ? kAmber : kGreen, status.sendDrops == 0});
  } else {
    rows.push_back({"Safety reserve now / target",
                    "Audio held back to ride out network hiccups. It grows by itself after a long drop.",
                    status.streaming
                        ? formatText("%.0f", status.bufferMs) + " / " + std::to_string(status.targetMs) + " ms"
                        : "-",
                    kText, false});
    rows.push_back({"Concealed audio",
                    "Audio that had to be filled in over the last few seconds. Under 1 % is not audible.",
                    status.streaming ? formatText("%.1f %%", status.lossPct) : "-", lowLoss ? kGreen : kAmber,
                    status.streaming && lowLoss});
  }
  rows.push_back({"People", "In this session now, you included. The limit is 10.",
                  connected ? peopleOfLimit(static_cast<int64_t>(distinctUsers())) : "-", kText, false});
  return rows;
}

// Draws from top to bottom in three parts: the fixed header, the scrolled page with verdict, rows
// and copy button, and the fixed bottom line. The page is laid out in canvas coordinates and moved
// by the scroll offset.
void HRoot::drawDetails(Canvas& g) {
  const ClientState& c = status.client;
  const bool sending = plugin.isSending();
  const bool connected = c.state == kConnected;
  inPage = false;
  backHeader(g, "Connection details", [this] { screen = 0; });
  if (!sending && status.streaming) {
    pill(g, 548, 28, "Playing", 1, "audio-lines", true);
  } else if (sending && status.hosting && connected) {
    pill(g, 548, 28, "On air", 5, {}, true);
  }

  float& offset = scrollOffset[kDetails];
  viewHeight[kDetails] = kDetailsView;
  // contentHeight still holds the height from the previous draw, as this draw sets it only at its
  // end. The inner max keeps the upper bound from falling below 0, which std::clamp does not
  // allow.
  offset = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight[kDetails] - kDetailsView));
  g.save();
  g.clip({0, 56, 560, 716});
  // The clip is set before the shift, so the window stays in place while the page moves under it.
  g.translate(0, -offset);
  inPage = true;

  // One verdict from both limits, the same 150 ms and 1 % the rows use. The values set below stand
  // when there is no connection.
  const bool good = connected && c.roundTripMs < 150 && status.lossPct < 1;
  Color accent = kAmber;
  std::string_view icon = "wifi-off", title = "Not connected right now";
  std::string body = "The numbers come back when the connection does.";
  if (good) {
    accent = kGreen, icon = "circle-check", title = "Everything looks good";
    body = "Audio arrives without gaps.";
    if (sending && status.hosting) {
      body = "All " + std::to_string(otherMembers(false).size()) + " listeners get your master without gaps.";
    } else if (sending) {
      body = "Connected. Press I host to stream.";
    }
  } else if (connected) {
    icon = "circle-alert", title = "Some audio needs filling in";
    body = sending ? "Auto quality steps down by itself. Light quality helps on weak uploads."
                   : "Try Rock solid stability: more delay, fewer dropouts.";
  }
  // The card grows with a second body line (the card's body starts 30 px
  // down and ends 6 px above its bottom), and the rows move down with it.
  MeasureCanvas measure(g);
  // A dry run that yields the body's height; the width from 64 to 524 decides where the lines
  // break.
  const float bodyH = richText(measure, kBodyStyle, kSecondary, body, {64, 0, 524, 36}, 2);
  // A body of 18 px or less keeps the card at 58 px, ending at 116; one of 36 px gives 30 + 36 +
  // 10 = 76 and ends at 134.
  const float verdictBottom = 58 + std::max(58.0f, 30 + bodyH + 10);
  noticeCard(g, {20, 58, 540, verdictBottom}, accent, icon, title, body, {}, {});
  const float listTop = verdictBottom + 12;

  // Rows are measured first: the card's height is the sum of theirs.
  const std::vector<DetailRow> rows = detailRows();
  // One row's sizes: the value's text width, the space kept free for value and check mark at the
  // right, and the full row height.
  struct Measured {
    float valueWidth;
    float reserve;
    float height;
  };
  std::vector<Measured> measured;
  float total = 0;
  for (const DetailRow& row : rows) {
    const float w = g.text_width("geist-mono-600", 17.1f, row.value);
    // The 24 px make room for the 16 px check mark and its gap to the value. With a value 100 px
    // wide, r is 124: the help ends at 376, the mark spans 400 to 416 and the value starts at 422.
    const float r = std::max(row.check ? w + 24 : w, 90.0f);
    // The left and right edges must equal those of the drawing call below, or the text would wrap
    // differently from what was measured.
    const float help = richText(measure, kBodyStyle, kMuted, row.help, {36, 0, 500 - r, 36}, 2);
    // The help starts 36 px down the row and has 15 px under it, together 51. A single line of 18
    // px makes a row of 69, two lines one of 87.
    measured.push_back({w, r, std::max(help, 18.0f) + 51});
    total += measured.back().height;
  }
  g.fill_rounded_rect({20, listTop, 540, listTop + total}, 12, kRaised);
  // Inset by half a pixel so that the 1 px stroke covers whole pixels instead of blurring over
  // two.
  g.stroke_rounded_rect({20.5f, listTop + 0.5f, 539.5f, listTop + total - 0.5f}, 12, kBorder, 1);
  float y = listTop;
  for (size_t i = 0; i < rows.size(); ++i) {
    const DetailRow& row = rows[i];
    const auto [w, r, h] = measured[i];
    if (i > 0) g.fill_rounded_rect({36, y, 524, y + 1}, 0, kBorder);
    g.text("geist-600", 17.1f, kText, row.label, {36, y + 14, 500 - r, y + 34}, Align::kLeft);
    richText(g, kBodyStyle, kMuted, row.help, {36, y + 36, 500 - r, y + h}, 2);
    // Starting at 522 less its measured width makes the value end at 522, right-aligned; the box
    // reaches 4 px further as slack.
    g.text("geist-mono-600", 17.1f, row.colour, row.value, {522 - w, y, 526, y + h}, Align::kLeft);
    if (row.check) {
      const float cy = y + h / 2;
      drawIcon(g, "circle-check", {500 - w, cy - 8, 516 - w, cy + 8}, row.colour, 2);
    }
    y += h;
  }

  y += 16;
  button(g, {20, y, 192, y + 40}, "Copy diagnostics", 1, "diag",
         [this] {
           // The report is built at the click, so it carries the numbers of that moment and not
           // those of the last draw.
           if (gui::Editor* ui = GetUI()) ui->set_clipboard(diagnosticsText());
           showNotice("Diagnostics copied");
         },
         "copy");
  richText(g, kBodyStyle, kMuted, "For support. Numbers and versions only, never your sign-in.",
           {204, y + 2, 540, y + 40}, 2);

  inPage = false;
  // Drops the clip and the shift; the scroll thumb and the bottom line below are placed in window
  // coordinates.
  g.restore();
  // y is the top of the 40 px button, measured from the canvas top. Scrolled fully down, the
  // offset is y - 660 and the button ends at 700, which leaves 16 px above the clip's edge at 716.
  contentHeight[kDetails] = y;
  scrollThumb(g, y, kDetailsView, offset);

  // A notice replaces the standing text for less than four seconds after it was set.
  const bool fresh = !notice.empty() && nowSeconds() - noticeTime < 4;
  g.text("geist-400", 14.82f, kMuted, fresh ? notice : std::string("Updated every second"), {20, 724, 280, 756},
         Align::kLeft);
  textLink(g, {20, 724, 540, 756}, "What these numbers mean", "numbers-help",
           [this] { openHelpAt("Why is there a delay, and how big is it?"); }, "book-open", 2, kSecondary);
}

}  // namespace hv::plugin::hui
