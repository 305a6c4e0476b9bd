// What the shell asks of the operating system besides windows: its build
// number and transparency setting (for the main window's glass), system
// notifications, and whether privacy settings let the program use the
// microphone or the camera. [any]; each call reads the system afresh and
// keeps no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv::video {

// The Windows build number; this system has none, so 0 (no native glass).
uint32_t os_build_number();

// Whether the user asked the desktop for less see-through decoration: here
// its high-contrast setting ("org.gnome.desktop.a11y.interface"), false when
// unreadable.
bool transparency_reduced();

// Shows a system notification as "Halvern Session"; a failure is only logged.
void show_toast(std::string_view title, std::string_view body);

// The shell's permission states, in its numbers.
enum class PrivacyConsent { kGranted = 0, kNotDetermined = 1, kDenied = 2, kNotNeeded = 3 };

// Whether a privacy switch blocks a capability, and the sentence that tells
// people which one (empty when granted). Only granted and denied are answered here.
struct ConsentResult {
  PrivacyConsent state = PrivacyConsent::kGranted;
  std::string note;
  bool operator==(const ConsentResult&) const = default;
};
using ConsentStatus = ConsentResult;  // the shell's earlier name

// Where a consent value is kept: set for the whole device, or by this user.
enum class ConsentRoot { kMachine, kUser };

// The consent value ("Deny", "Allow") of `key`: the capability name, or the
// capability name followed by "\NonPackaged"; none when nothing is kept.
// Here the desktop's privacy settings ("org.gnome.desktop.privacy"
// "disable-microphone" and "disable-camera"): the device's value is the
// administrator's default, the user's is what the user set; true reads
// "Deny", false "Allow". Desktop programs have no switch of their own here.
std::optional<std::string> read_consent_value(ConsentRoot root, std::string_view key);
using ConsentValueReader = std::function<std::optional<std::string>(ConsentRoot, std::string_view key)>;

// The consent of "microphone" or "webcam" (any other name counts as the
// camera), checked device-wide, then for the user, then for the user's
// desktop programs; the first value "Deny" (in any case) decides. Unreadable
// values never deny.
ConsentResult privacy_consent_status(std::string_view capability);
ConsentResult privacy_consent_status_with(std::string_view capability, const ConsentValueReader& read);

// Opens the desktop's privacy page of "camera" or "microphone" (the
// "gnome-control-center" panel of that name) without waiting for it; any
// other kind, or a settings program that can't be started, does nothing.
void open_privacy_settings(std::string_view kind);

}  // namespace hv::video
