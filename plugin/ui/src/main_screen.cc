// The main screen while the plug-in is in a session: a notice card when
// something is wrong, the session card, the mode switch and its line, the
// stage, the setting of the current mode and the health strip.
#include <set>
#include <string>

#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// In the order of the segments Auto, Lossless, High and Light, which is not the order of the
// plugin's own choice numbers.
constexpr std::string_view kQualityLines[] = {
    "Lossless when the connection allows, lighter when it struggles.",
    "An exact copy of your master (FLAC 24-bit), about 1.2 Mbit/s.",
    "Very close to the original (Opus 320), about 0.33 Mbit/s.",
    "For weak or shared connections (Opus 160), about 0.16 Mbit/s.",
};
// Indexed by the buffer choice 0 to 2. Custom has no line here because its text is built from the
// parameter.
constexpr std::string_view kStabilityLines[] = {
    "0.8 s safety reserve. For shaky connections; the most delay.",
    "0.45 s safety reserve. Right for most connections.",
    "0.2 s safety reserve. Least delay; needs a very stable connection.",
};

// How long a notice takes the place of the line under the mode switch.
constexpr double kNoticeSeconds = 6;

// A column without an icon starts its value at the left edge; one without a colour uses the normal
// text colour.
struct HealthColumn {
  std::string label;
  std::string value;
  Color colour = kText;
  std::string_view icon;
  std::string_view tooltip;
};

}  // namespace

// Peers that share a uid count once, so three peers with uids 7, 7 and 9 make two people.
size_t HRoot::distinctUsers() const {
  std::set<uint64_t> uids;
  for (const RelayPeer& p : status.client.peers) uids.insert(p.uid);
  return uids.size();
}

// Lays the screen out from top to bottom: each part starts where the one above ended, so a notice
// card or a second line of text pushes the rest down. The health strip comes last and gives way
// when the room runs out.
void HRoot::drawMain(Canvas& g) {
  const ClientState& c = status.client;
  const bool joined = plugin.engineJoined();
  const bool inSession = !currentSid.empty() || joined;
  // Needs an earlier connection, so the first connecting attempt is not reported as a loss.
  const bool linkLost = inSession && hadConnection && (c.state == kConnecting || c.state == kReconnecting);
  const bool stoppedWithReason = c.state == kStopped && !c.status.empty();
  const bool sending = plugin.isSending();
  const double rate = plugin.sampleRate();
  // Four seconds of samples: 192000 at 48 kHz, which is also the value used while the rate is
  // unknown.
  const double monoRun = rate > 0 ? 4 * rate : 192000;
  // A single input channel counts at once, while stereo input must have gone over the run length
  // first, so a short passage that is the same on both sides raises no card.
  const bool mono = sending && c.state == kConnected &&
                    (plugin.inputChannels() == 1 || static_cast<double>(plugin.monoSamples()) > monoRun);

  float y = 56;
  // One card at most, with a lost link first, then a stop with a reason, then mono. Each branch
  // leaves `y` 12 below its card.
  if (linkLost) {
    noticeCard(g, {20, 60, 540, 120}, kAmber, "wifi-off", "Connection lost. Reconnecting...", retryText(), "Try now",
               [this] { plugin.retryNow(); });
    y = 132;
  } else if (stoppedWithReason) {
    noticeCard(g, {20, 60, 540, 120}, kCoral, "circle-alert", c.status, "Pick the session again in your list.",
               "Sessions", [this] { plugin.leaveSession(); });
    y = 132;
  } else if (mono) {
    noticeCard(g, {20, 60, 540, 132}, kAmber, "circle-alert", "Your DAW sends this plugin mono",
               "Left and right are identical. Put Halvern Session on the master or a stereo bus, and check the "
               "channel's stereo width.",
               {}, {});
    y = 144;
  }

  // The first two notices take the place of the session card; the mono notice stands above it.
  if (!linkLost && !stoppedWithReason) {
    const Rect card{20, y, 540, y + 56};
    g.fill_rounded_rect(card, 12, kWell);
    g.stroke_rounded_rect({card.left + 0.5f, card.top + 0.5f, card.right - 0.5f, card.bottom - 0.5f}, 12, kBorder,
                          1);
    const std::string title =
        !currentTitle.empty() ? currentTitle : !currentSid.empty() ? "Session" : "Session from a pasted token";
    drawAvatar(g, card.left + 30, card.mid_y(), 32, currentOwner.empty() ? title : currentOwner);
    const float textWidth = card.width() - 160;
    g.text("geist-600", 17.1f, kText, fitText(g, kTitleStyle, title, textWidth),
           {card.left + 58, y + 6, card.right - 100, y + 28}, Align::kLeft);
    // An empty peer list still reads as 1 person.
    const size_t people = std::max<size_t>(distinctUsers(), 1);
    const std::string second = (currentOwner.empty() ? std::string("Halvern session") : currentOwner + "'s session") +
                               " - " + std::to_string(people) + (people == 1 ? " person" : " people");
    g.text("geist-400", 14.82f, kMuted, fitText(g, kBodyStyle, second, textWidth),
           {card.left + 58, y + 27, card.right - 100, y + 45}, Align::kLeft);
    const Rect b{card.right - 96, card.mid_y() - 16, card.right - 8, card.mid_y() + 16};
    // A session with an id can be switched: the list opens and is refreshed while the stream is
    // left running. Without an id the button stops the stream.
    if (!currentSid.empty()) {
      button(g, b, "Switch", 2, "switch",
             [this] {
               browsing = true;
               plugin.refreshSessions();
             },
             "chevron-down", true);
    } else {
      button(g, b, "Leave", 3, "leave-pasted", [this] { plugin.stopStream(); });
    }
    y += 68;
  }

  // In the standalone app the mode parameter is not touched: picking Send puts up a notice and
  // picking Receive does nothing.
  segmented(g, {20, y + 4, 540, y + 44}, {"Send", "Receive"}, {"radio-tower", "headphones"}, sending ? 0 : 1,
            "mode",
            [this](int i) {
              if (!standalone) {
                plugin.setParamFromUi(PluginPort::kMode, i);
              } else if (i == 0) {
                showNotice("To send your mix, add Halvern Session to the master of your DAW. This app is for "
                           "listening.");
              }
            },
            standalone ? 0 : -1);

  std::string line;
  // A fresh notice goes before the mode text. It is escaped because richText would read asterisks,
  // backticks and backslashes as markup, which the fixed lines below use for bold.
  if (!notice.empty() && nowSeconds() - noticeTime < kNoticeSeconds) {
    line = literalMarkup(notice);  // plain text, whoever wrote it
  } else if (sending) {
    line = "**Send** streams this track to the session. Put it last on your master.";
  } else if (standalone) {
    line = "**Receive** plays the session host here. To send, use the plugin in your DAW.";
  } else {
    line = "**Receive** plays the session host on this track. Use an empty track.";
  }
  const float h = richText(g, kBodyStyle, kMuted, line, {20, y + 50, 540, y + 90}, 2);

  // At least 18 is reserved for the line, so the stage starts no higher than 82 below the mode
  // switch's `y`. drawStage returns the `y` from which the setting below is placed.
  y = drawStage(g, y + std::max(h, 18.0f) + 50 + 14) + 18;

  if (sending) {
    infoLabel(g, "Quality when you host", y,
              "Sets what your co-writers get while you host. Auto picks lossless when the connection allows.");
    const int choice = plugin.hostQualityChoice();
    // The plugin numbers Auto as 3 while the switch shows it first. Choices 0, 1 and 2 become
    // segments 1, 2 and 3, and the callback undoes this: segment 1 applies choice 0, segment 0
    // applies choice 3.
    const int selected = choice == 3 ? 0 : std::clamp(choice + 1, 0, 3);
    segmented(g, {20, y + 24, 540, y + 64}, {"Auto", "Lossless", "High", "Light"}, {}, selected, "quality",
              [this](int s) { plugin.applyQualityChoice(s == 0 ? 3 : s - 1); });
    g.text("geist-400", 14.82f, kMuted, kQualityLines[selected], {20, y + 70, 540, y + 88}, Align::kLeft);
  } else {
    infoLabel(g, "Stability", y,
              "A safety reserve of audio. More reserve rides out more internet hiccups but adds delay.");
    // The clamp keeps the index inside the four segments; the test below 3 keeps it inside
    // kStabilityLines.
    const int choice = std::clamp(plugin.bufferChoice(), 0, 3);
    segmented(g, {20, y + 24, 540, y + 64}, {"Rock solid", "Balanced", "Low delay", "Custom"}, {}, choice,
              "stability", [this](int i) {
                // Custom also opens screen 1, where the reserve is set, besides applying the
                // choice.
                if (i == 3) screen = 1;
                plugin.applyBufferChoice(i);
              });
    const std::string description =
        choice < 3 ? std::string(kStabilityLines[choice])
                   : formatText("%.2f", plugin.param(PluginPort::kBuffer).value / 1000) +
                         " s safety reserve, set in Settings.";
    g.text("geist-400", 14.82f, kMuted, description, {20, y + 70, 540, y + 88}, Align::kLeft);
  }

  // The health strip never reaches into the footer; left out, its tooltips go with it.
  const float t = y + 98;
  // The strip fits while `y` is at most 558. Returning here leaves out the Details button as well,
  // so nothing may be added below that has to be drawn in each case.
  if (t + 60 > 716) return;
  const Rect strip{20, t, 540, t + 60};
  g.fill_rounded_rect(strip, 12, kRaised);
  g.stroke_rounded_rect({strip.left + 0.5f, t + 0.5f, strip.right - 0.5f, strip.bottom - 0.5f}, 12, kBorder, 1);
  // A dash stands for a value that is not known in the current state.
  HealthColumn cols[3] = {{"Connection"}, {"Delay", "-"}, {"Dropouts", "-"}};
  if (c.state == kConnected) {
    // Both limits are strict: exactly 150 ms or exactly 1 % is already Weak.
    const bool good = c.roundTripMs < 150 && status.lossPct < 1;
    cols[0].value = good ? "Good" : "Weak";
    cols[0].colour = good ? kGreen : kAmber;
    cols[0].icon = good ? "circle-check" : "circle-alert";
    const double buffer = plugin.param(PluginPort::kBuffer).value;
    // Safety reserve, a fixed 0.1 s and half the round trip, in seconds. A reserve of 450 ms and a
    // round trip of 60 ms make 0.58, shown as 0.6 s.
    cols[1].value = formatText("%.1f s", buffer / 1000 + 0.1 + c.roundTripMs / 2000);
    // Loss says something only while audio flows: when hosting in Send, when streaming in Receive.
    // Otherwise the dash stays.
    const bool concerned = sending ? status.hosting : status.streaming;
    if (concerned) {
      // None also needs zero send drops, so a single drop without any loss already reads as Rare.
      if (status.lossPct < 0.05 && status.sendDrops == 0) {
        cols[2] = {"Dropouts", "None", kGreen, "check"};
      } else if (status.lossPct < 1) {
        cols[2] = {"Dropouts", "Rare", kAmber, "circle-alert"};
      } else {
        cols[2] = {"Dropouts", "Frequent", kCoral, "triangle-alert"};
      }
    }
  } else if (linkLost) {
    cols[0] = {"Connection", "Lost", kAmber, "wifi-off"};
    // Takes the place of the dropouts column while the link is down. `reconnects` is raised by one
    // so that the first try shows as 1.
    cols[2] = {"Attempt", std::to_string(c.reconnects + 1)};
  } else {
    cols[0] = {"Connection", "Connecting", kAmber, "refresh-cw"};
  }
  constexpr std::string_view kTips[] = {
      "Round trip under 150 ms and under 1 % loss is Good.",
      "How far behind the host you hear: network plus safety reserve.",
      "Audio that had to be filled in. None or Rare is not audible.",
  };
  // The strip's 520 less 16 at the left and 100 for the Details button, in three columns of about
  // 134.7.
  const float w = (520.0f - 16 - 100) / 3;
  for (int i = 0; i < 3; ++i) {
    const HealthColumn& col = cols[i];
    const float x = 36 + i * w;
    g.text("geist-400", 14.82f, kMuted, col.label, {x, t + 10, x + w, t + 28}, Align::kLeft);
    float vx = x;
    if (!col.icon.empty()) {
      drawIcon(g, col.icon, {x, t + 33, x + 16, t + 49}, col.colour, 2);
      vx += 22;
    }
    g.text("geist-mono-600", 15.96f, col.colour, col.value, {vx, t + 30, x + w, t + 52}, Align::kLeft);
    // The click action is empty; the region is there for its tooltip.
    addHitRegion({x, t, x + w, t + 60}, hitId("health" + col.label), {}, kTips[i]);
  }
  button(g, {strip.right - 100, strip.mid_y() - 16, strip.right - 8, strip.mid_y() + 16}, "Details", 2, "details",
         [this] { screen = 2; }, "chevron-right", true);
}

}  // namespace hv::plugin::hui
