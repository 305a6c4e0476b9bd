#include "desktop/video/veil.h"

#include <mutex>

#include "base/unicode_space.h"

namespace hv::video {
namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
         c == '_' || c == '-';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::mutex g_mu;
std::vector<std::string> g_veiled;

}  // namespace

const std::vector<std::string>& veil_default_apps() {
  static const std::vector<std::string> kDefaults = {
      "com.tinyspeck.slackmacgap", "slack", "com.hnc.Discord", "discord", "ru.keepcoder.Telegram",
      "org.telegram.desktop", "telegram", "net.whatsapp.WhatsApp", "whatsapp", "whatsapp.root",
      "org.whispersystems.signal-desktop", "signal", "com.microsoft.teams2", "ms-teams", "com.apple.MobileSMS",
      "com.facebook.archon", "messenger", "com.1password.1password", "1password", "com.bitwarden.desktop",
      "bitwarden", "org.keepassxc.keepassxc", "keepassxc", "com.apple.Passwords",
      "com.dashlane.dashlanephonefinal", "dashlane", "com.apple.notificationcenterui"};
  return kDefaults;
}

std::vector<std::string> veil_rules_from_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& raw : names) {
    if (kept.size() == kMaxVeilNames) break;
    std::string name(trim_unicode_space(raw));
    if (name.empty() || name.size() > kMaxVeilNameLen) continue;
    bool ok = true;
    for (char c : name) ok = ok && allowed(c);
    if (!ok) continue;
    bool seen = false;
    for (const std::string& k : kept) seen = seen || equal_ignoring_ascii_case(k, name);
    if (!seen) kept.push_back(std::move(name));
  }
  return kept;
}

void veil_configure(std::vector<std::string> names) {
  std::lock_guard lock(g_mu);
  g_veiled = std::move(names);
}

std::vector<std::string> veil_configured() {
  std::lock_guard lock(g_mu);
  return g_veiled;
}

}  // namespace hv::video
