// The stage card of the main screen: who hosts, whether audio flows here and
// how it sounds, who else is in, and the host button. Ten stage states pick
// the pill, title, headline and body; the card's height follows the body.
#include <cmath>
#include <string>

#include "base/service_domain.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/measure_canvas.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

constexpr TextStyle kStageBody{14, 20, "geist-400"};

struct Stage {
  std::string pill;
  int pillType = 0;
  std::string_view pillIcon;
  std::string title;
  std::string headline;
  std::string body;
};

std::string plural(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + std::string(n == 1 ? one : many);
}

}  // namespace

// "**Ada**, **Ben** and **Cy** and 2 more are listening too": at most
// `mostNames` (up to three) bold names, then the count of the rest, then the
// verb; with none, only the count ("4 people are listening too").
std::string peopleSentence(const std::vector<std::string>& names, bool onAir, bool amHost, size_t mostNames) {
  const size_t n = names.size();
  if (n == 0) return amHost ? "Nobody is listening yet" : "Nobody else is here yet";
  const size_t shown = std::min<size_t>({n, 3, mostNames});
  std::string out;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += i + 1 == shown ? " and " : ", ";
    out += "**" + literalMarkup(names[i]) + "**";
  }
  if (shown == 0) {
    out = plural(n, " person", " people");
  } else if (n > shown) {
    out += " and " + std::to_string(n - shown) + " more";
  }
  const bool one = n == 1;
  if (onAir) {
    out += one ? " is listening" : " are listening";
  } else {
    out += one ? " is listening too" : " are listening too";
  }
  return out;
}

float HRoot::drawStage(Canvas& g, float top) {
  const ClientState& c = status.client;
  const bool connected = c.state == kConnected;
  const bool sending = plugin.isSending();
  const bool listener = c.role == "listener";
  const double buffer = plugin.param(PluginPort::kBuffer).value;
  const std::string host = hostDisplayName();
  const std::string hostInBody = literalMarkup(host);  // the body is richText
  const std::string quality = codecInWords();
  const std::string delay = formatText("%.1f", c.roundTripMs / 2000 + 0.1 + buffer / 1000);
  const std::string rate = formatText("%.1f", status.kbps / 1000);
  const std::vector<std::string> others = otherMembers(true);
  const size_t n = others.size();
  const std::string hosting = "Hosting: " + host;
  const bool hostPresent = std::any_of(c.peers.begin(), c.peers.end(),
                                       [&](const RelayPeer& p) { return p.peer == c.hostPeer; });

  Stage s;
  if (connected && sending && status.hosting) {
    s = {"On air", 5, {}, "You are the host",
         n == 0 ? "You are on air" : "Your master is streaming to " + plural(n, " person", " people"),
         n == 0 ? "Nobody else is in yet. Your master starts playing for them as they join."
                : quality + ", about " + rate + " Mbit/s. They hear it " + delay + " s later."};
  } else if (connected && listener && !sending && status.streaming) {
    s = {"Playing", 1, "audio-lines", c.hostPeer != 0 ? hosting : "", "You are hearing " + host + "'s master",
         quality + ", " + delay + " s behind " + hostInBody + ". Listeners cannot host."};
  } else if (connected && listener) {
    s = {"Waiting", 0, {}, c.hostPeer != 0 ? hosting : "", "You joined as a listener",
         "You can listen and talk, not host."};
  } else if (connected && c.hostUid != 0 && c.hostUid == c.myUid && !status.hosting && !sending) {
    s = {"Waiting", 0, {}, "Hosting: you", "Your own DAW is hosting",
         "So nothing plays here. Your co-writers hear you."};
  } else if (connected && (c.hostPeer == 0 || status.hosting)) {
    s = {"Waiting", 0, {}, "", "Nobody is hosting yet",
         sending ? "Press I host to stream your master." : "Ask someone to press I host in their plugin."};
  } else if (connected && !hostPresent) {
    s = {"Paused", 2, "pause", hosting, host + " dropped out for a moment",
         "They stay the host. Audio comes back by itself when they reconnect."};
  } else if (connected && sending) {
    s = {"Waiting", 0, {}, hosting, host + " is hosting",
         "Press I host to stream your master instead. Nobody reconnects."};
  } else if (connected && status.streaming) {
    s = {"Playing", 1, "audio-lines", hosting, "You are hearing " + host + "'s master",
         quality + ", " + delay + " s behind " + hostInBody + "."};
  } else if (connected) {
    s = {"Waiting", 0, {}, hosting, "Connecting to " + host + "'s master", "Audio starts in a moment."};
  } else {
    s.pill = "Paused";
    s.pillType = 2;
    s.pillIcon = "pause";
    s.title = status.hosting ? "You are the host" : c.hostPeer != 0 ? hosting : "";
    if (hadConnection) {
      s.headline = "Holding your place in the session";
      s.body = (status.hosting ? std::string("You stay the host.") : hostInBody + " stays the host.") +
               " A drop shorter than the " + formatText("%.2f", buffer / 1000) +
               " s safety reserve is not heard at all.";
    } else {
      s.headline = "Joining the session";
      s.body = "Connecting to " + std::string(kServiceDomain) + ". This takes a second or two.";
    }
  }

  if (!c.recorders.empty()) {
    std::string rec = "REC - " + c.recorders.front();
    if (c.recorders.size() >= 2) rec += " +" + std::to_string(c.recorders.size() - 1);
    rec += " records";
    if (!s.title.empty()) rec += " - " + s.title;
    s.title = std::move(rec);
  }

  // The counter restarts whenever the pill or the title line changes.
  const double now = nowSeconds();
  std::string key = s.pill + s.title;
  if (key != stageKey) {
    stageKey = std::move(key);
    stageSince = now;
  }
  const double elapsed = std::floor(now - stageSince);
  const std::string counter =
      formatText("%02.0f", std::floor(elapsed / 60)) + ":" + formatText("%02.0f", std::fmod(elapsed, 60));

  MeasureCanvas measure(g);
  const float b = richText(measure, kStageBody, kSecondary, s.body, {40, 0, 520, 40}, 2);
  const float meterBlock = sending && connected ? 76 : 50;
  const float levelBlock = !sending && connected ? 68 : 0;
  const float bottom = top + std::max(b, 20.0f) + 92 + 20 + meterBlock + levelBlock + 17 + 32 + 20;

  const Rect card{20, top, 540, bottom};
  g.fill_rounded_rect(card, 12, kHover);
  g.stroke_rounded_rect({card.left + 0.5f, top + 0.5f, card.right - 0.5f, bottom - 0.5f}, 12, kDeep, 1);
  const float p = pill(g, 40, top + 32, s.pill, s.pillType, s.pillIcon, false);
  if (!s.title.empty()) {
    g.text("geist-500", 14.82f, kSecondary, fitText(g, {13, 18, "geist-500"}, s.title, 400 - p),
           {50 + p, top + 18, 460, top + 46}, Align::kLeft);
  }
  g.text("geist-mono-500", 14.82f, kMuted, counter, {460, top + 18, 520, top + 46}, Align::kRight);
  g.text("geist-600", 25.08f, kText, fitText(g, {22, 28, "geist-600"}, s.headline, 480),
         {40, top + 60, 520, top + 88}, Align::kLeft);
  const float bodyH = richText(g, kStageBody, kSecondary, s.body, {40, top + 92, 520, top + 132}, 2);
  float y = top + 92 + bodyH + 20;

  levelMeter(g, 40, y + 2, 480, !connected, sending && connected);
  y += sending && connected ? 76 : 50;

  if (!sending && connected) {
    g.text("geist-500", 14.82f, kSecondary, "Stream level", {40, y, 240, y + 18}, Align::kLeft);
    g.text("geist-400", 14.82f, kMuted, "Double-click for 0 dB", {240, y, 520, y + 18}, Align::kRight);
    std::string valueText;
    const float fraction = streamLevelFraction(valueText);
    const ParamView level = plugin.param(PluginPort::kStreamLevel);
    slider(g, {32, y + 14, 520, y + 58}, fraction, static_cast<float>(level.toNormalized(0)), valueText, "dB",
           "level-stage", [this](float f) { setStreamLevel(f); },
           [this] { plugin.setParamFromUi(PluginPort::kStreamLevel, 0); }, kTextStreamDb);
    y += 68;
  }

  g.fill_rounded_rect({40, y, 520, y + 1}, 0, kBorder);
  y += 17;

  if (!connected) {
    richText(g, kBodyStyle, kSecondary, "Nothing to do here. If it takes longer than a minute, check your internet.",
             {40, y - 2, 424, y + 36}, 2);
    textLink(g, {440, y, 520, y + 32}, "Help", "stage-help",
             [this] { openHelpAt("What happens if my internet drops for a moment?"); }, "life-buoy", 2, kSecondary);
    return bottom;
  }

  const size_t avatars = std::min<size_t>(n, 4);
  for (size_t i = 0; i < avatars; ++i) {
    const float cx = 52 + 18.0f * static_cast<float>(i);
    g.fill_circle(cx, y + 16, 13, kHover);
    drawAvatar(g, cx, y + 16, 24, others[i]);
  }
  const bool hostButton = !listener && !standalone;
  const float buttonWidth = status.hosting ? 116 : 84;
  const float x = avatars == 0 ? 40 : 58 + 18.0f * static_cast<float>(avatars);
  const float r = hostButton ? buttonWidth + 12 : 0;
  // The sentence keeps its verb: fewer names are spelled out until it fits
  // on its one line.
  const Rect people{x, y + 6, 520 - r, y + 26};
  std::string sentence;
  for (size_t most = 3;; --most) {
    sentence = peopleSentence(others, sending && status.hosting, status.hosting, most);
    if (most == 0 || richText(measure, kStageBody, kSecondary, sentence, people, 2) <= kStageBody.lineHeight) break;
  }
  richText(g, kStageBody, kSecondary, sentence, people, 1);
  if (!hostButton) return bottom;
  const Rect br{520 - buttonWidth, y, 520, y + 32};
  if (status.hosting) {
    button(g, br, "Stop hosting", 3, "stop-host", [this] {
      plugin.releaseHost();
      showNotice("You stopped hosting.");
    });
  } else {
    button(g, br, "I host", 1, "i-host",
           [this] {
             if (!plugin.isSending()) plugin.setParamFromUi(PluginPort::kMode, 0);
             plugin.requestHost();
             showNotice("Asked to host. Your master streams in a moment.");
           },
           "arrow-left-right", false, true, "Make this computer the source. Nobody reconnects.");
  }
  return bottom;
}

void HRoot::setStreamLevel(float fraction) {
  const ParamView p = plugin.param(PluginPort::kStreamLevel);
  double v = p.fromNormalized(std::clamp(fraction, 0.0f, 1.0f));
  if (p.step > 0) v = std::round(v / p.step) * p.step;
  plugin.setParamFromUi(PluginPort::kStreamLevel, std::clamp(v, -60.0, 6.0));
}

float HRoot::streamLevelFraction(std::string& valueText) const {
  const ParamView p = plugin.param(PluginPort::kStreamLevel);
  double v = p.value;
  if (p.step > 0) v = std::round(v / p.step) * p.step;
  v = std::clamp(v, -60.0, 6.0);
  valueText = v <= -59.95 ? std::string("Off") : dbText(v);
  return std::clamp(static_cast<float>(p.toNormalized(v)), 0.0f, 1.0f);
}

}  // namespace hv::plugin::hui
