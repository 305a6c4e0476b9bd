// The pairing screen: the code to approve on the service's page, its
// countdown and the ways out; and the opening of that page, which comes
// from the service and so opens only when it is one of the service's own.
#include <string>
#include <vector>

#include "base/service_domain.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

bool isHostByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The UTF-8 characters of `text`, each as its own string.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      out.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  return out;
}

}  // namespace

bool isServicePageUrl(std::string_view url, std::string_view serviceHost) {
  constexpr std::string_view kScheme = "https://";
  if (serviceHost.empty() || !url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  for (char c : host) {
    if (!isHostByte(c)) return false;  // a user part, a port, capitals, escapes
  }
  if (host == serviceHost) return true;
  // A subdomain: one or more non-empty labels, then "." and the host.
  if (host.size() <= serviceHost.size() + 1 || !host.ends_with(serviceHost)) return false;
  const std::string_view labels = host.substr(0, host.size() - serviceHost.size());
  return labels.back() == '.' && labels.front() != '.' && labels.find("..") == std::string_view::npos;
}

void HRoot::openVerifyUrl() {
  if (account.verifyUrl.empty() || !isServicePageUrl(account.verifyUrl, plugin.serviceHost())) return;
  if (gui::Editor* ui = GetUI()) ui->open_url(account.verifyUrl);
}

void HRoot::openApprovalPageOnce() {
  if (account.state != SignInState::waiting || account.userCode.empty() || account.userCode == openedPairingCode) {
    return;
  }
  // Without an editor nothing can open yet; the code waits for one.
  if (GetUI() == nullptr) return;
  openedPairingCode = account.userCode;
  openVerifyUrl();
}

void HRoot::drawCode(Canvas& g) {
  const std::string site(kServiceDomain);
  g.text("geist-head-600", 31.92f, kText, "Check the code", {20, 84, 560, 122}, Align::kLeft);
  richText(g, {15, 22, "geist-400"}, kSecondary,
           "We opened " + site + " in your browser. Make sure it shows the same code, then press **Connect** there.",
           {20, 132, 530, 180}, 99);

  g.fill_rounded_rect({20, 202, 540, 418}, 12, kRaised);
  g.stroke_rounded_rect({20.5f, 202.5f, 539.5f, 417.5f}, 12, kBorder, 1);
  const std::vector<std::string_view> chars = characters(account.userCode);
  std::vector<float> widths;
  float row = -8;
  for (std::string_view c : chars) {
    widths.push_back(g.text_width("geist-mono-600", 50.16f, c));
    row += widths.back() + 8;
  }
  float x = 280 - row / 2;
  for (size_t i = 0; i < chars.size(); ++i) {
    g.text("geist-mono-600", 50.16f, chars[i] == "-" ? kMuted : kText, chars[i], {x, 226, x + widths[i] + 2, 278},
           Align::kLeft);
    x += widths[i] + 8;
  }
  const std::string device =
      plugin.deviceName() + (standalone ? " - Halvern Session app" : " - Halvern Session plugin");
  g.text("geist-400", 14.82f, kMuted, device, {20, 286, 540, 304}, Align::kCenter);

  // Both buttons as wide as their labels (an 18 px icon, 8 px to the label,
  // 16 px each side), 8 px apart and centred together.
  const std::string openAgain = "Open " + site + " again";
  auto buttonWidth = [&](std::string_view label) { return g.text_width("geist-600", 15.96f, label) + 18 + 8 + 32; };
  const float openW = buttonWidth(openAgain), copyW = buttonWidth("Copy code");
  const float buttonsLeft = 280 - (openW + 8 + copyW) / 2;
  button(g, {buttonsLeft, 320, buttonsLeft + openW, 360}, openAgain, 1, "open-again", [this] { openVerifyUrl(); },
         "external-link");
  button(g, {buttonsLeft + openW + 8, 320, buttonsLeft + openW + 8 + copyW, 360}, "Copy code", 2, "copy-code", [this] {
    if (gui::Editor* ui = GetUI()) ui->set_clipboard(account.userCode);
    showNotice("Code copied");
  }, "copy");

  const int32_t left = account.secondsLeft;
  drawIcon(g, "clock", {40, 382, 56, 398}, kMuted, 1.75f);
  const std::string valid = "Code valid for " + std::to_string(left / 60) + ":" + formatText("%02.0f", left % 60);
  g.text("geist-mono-500", 14.82f, kSecondary, valid, {64, 380, 190, 400}, Align::kLeft);
  // The bar (full for ten minutes) starts at 192, or 8 px after a text
  // that runs longer, so that it never crosses the text.
  const float barLeft = std::max(192.0f, 64 + g.text_width("geist-mono-500", 14.82f, valid) + 8);
  const float f = std::clamp(static_cast<float>(left) / 600, 0.0f, 1.0f);
  g.fill_rounded_rect({barLeft, 388, 520, 392}, 2, kWhite(26));
  g.fill_rounded_rect({barLeft, 388, barLeft + (520 - barLeft) * f, 392}, 2, kSecondary);

  const std::string steps[] = {"Sign in on " + site + " if it asks.", "Check that the code matches this one.",
                               "Press **Connect**. This window continues by itself."};
  for (int i = 0; i < 3; ++i) {
    const float y = 440 + 34.0f * i;
    g.fill_circle(32, y + 12, 12, kBorder);
    g.text("geist-500", 14.82f, kText, std::to_string(i + 1), {20, y, 44, y + 24}, Align::kCenter);
    richText(g, {14, 20, "geist-400"}, kSecondary, steps[i], {56, y + 2, 540, y + 24}, 1);
  }
  g.fill_rounded_rect({20, 556, 540, 557}, 0, kBorder);
  richText(g, kBodyStyle, kMuted,
           "Browser did not open? Go to **" + site + "/session/pair** on any device and type the code.",
           {20, 572, 540, 612}, 2);
  if (account.statusIsError && !account.status.empty()) {
    g.text("geist-400", 14.82f, kAmber, fitText(g, kBodyStyle, account.status, 520), {20, 620, 540, 640},
           Align::kLeft);
  }

  textLink(g, {20, 724, 200, 756}, "Cancel", "cancel-pair", [this] { plugin.cancelPairing(); }, {}, 0, kText);
  textLink(g, {20, 724, 540, 756}, "Trouble connecting?", "trouble",
           [this] { openHelpAt("My firewall or office network blocks it"); }, "life-buoy", 2, kSecondary);
}

}  // namespace hv::plugin::hui
