/*
 * Answers questions about the desktop from GNOME settings and starts small desktop actions. For
 * device consent, read_consent_value turns a privacy switch into the text "Allow" or "Deny", and
 * privacy_consent_status_with asks a reader for up to three such values and turns the first denial
 * into a message. The reader is a parameter, so the decision works with any source of values.
 */
#include "desktop/video/os_services.h"

#include "platform/gsettings/gsettings_bool.h"
#include "platform/install/process_run.h"
#include "platform/notify/toast.h"

namespace hv::video {
namespace {

constexpr std::string_view kNonPackaged = "\\NonPackaged";

// Compares without regard to ASCII case, so "Deny" and "DENY" both match. A missing value is not a
// denial.
bool is_deny(const std::optional<std::string>& value) {
  if (!value || value->size() != 4) return false;
  constexpr std::string_view kDeny = "deny";
  for (size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDeny[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t os_build_number() { return 0; }

bool transparency_reduced() {
  const auto contrast = platform::gsettings_bool("org.gnome.desktop.a11y.interface", "high-contrast");
  // The outer test is whether the setting could be read; an unreadable one counts as not reduced.
  return contrast && contrast->value();
}

void show_toast(std::string_view title, std::string_view body) {
  platform::process_toaster().show_toast(title, body);
}

std::optional<std::string> read_consent_value(ConsentRoot root, std::string_view key) {
  const char* setting = key == "microphone" ? "disable-microphone" : key == "webcam" ? "disable-camera" : nullptr;
  if (!setting) return std::nullopt;  // "\NonPackaged" keys, unknown capabilities
  const auto read = platform::gsettings_bool("org.gnome.desktop.privacy", setting);
  if (!read) return std::nullopt;
  // The machine root answers with the setting's default, the user root only with a value the user
  // has set. The settings are "disable" switches, so true becomes "Deny".
  const std::optional<bool> value = root == ConsentRoot::kMachine ? std::optional(read->default_value) : read->user_value;
  if (!value) return std::nullopt;
  return std::string(*value ? "Deny" : "Allow");
}

ConsentResult privacy_consent_status_with(std::string_view capability, const ConsentValueReader& read) {
  const std::string label = capability == "microphone" ? "Microphone" : "Camera";
  const std::string lower = capability == "microphone" ? "microphone" : "camera";
  const std::string cap(capability);
  // The order decides which message is shown: a machine-wide denial hides the user's own, and that
  // one hides the desktop apps switch.
  if (is_deny(read(ConsentRoot::kMachine, cap))) {
    return {PrivacyConsent::kDenied,
            label + " access is off for this whole device (Settings > Privacy & security > " + label + ")."};
  }
  if (is_deny(read(ConsentRoot::kUser, cap))) {
    return {PrivacyConsent::kDenied, "\"" + label + " access\" is off in Settings > Privacy & security > " + label + "."};
  }
  if (is_deny(read(ConsentRoot::kUser, cap + std::string(kNonPackaged)))) {
    return {PrivacyConsent::kDenied, "\"Let desktop apps access your " + lower +
                                         "\" is off in Settings > Privacy & security > " + label + "."};
  }
  return {};
}

ConsentResult privacy_consent_status(std::string_view capability) {
  return privacy_consent_status_with(capability, read_consent_value);
}

void open_privacy_settings(std::string_view kind) {
  // The word is passed on as a program argument, so anything but these two is dropped here.
  if (kind != "camera" && kind != "microphone") return;
  const auto program = platform::find_on_path("gnome-control-center");
  if (!program) return;
  (void)platform::spawn_detached({program->string(), std::string(kind)});
}

}  // namespace hv::video
