// What the shell asks of the operating system besides windows: its build
// number and transparency setting (for the main window's glass) and system
// notifications. [any]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::video {

// The system's build number; 0 when unknown (no glass then).
uint32_t os_build_number();
// Whether the user turned the system's transparency effects off.
bool transparency_reduced();
// Shows a system notification; a failure is only logged.
void show_toast(std::string_view title, std::string_view body);

// Whether the program may use the microphone ("microphone") or the camera
// ("webcam"), with a note for people saying where to change it (empty when
// granted). A value that can't be read counts as granted.
enum class PrivacyConsent { kGranted, kNotDetermined, kDenied, kNotNeeded };
struct ConsentStatus {
  PrivacyConsent state = PrivacyConsent::kGranted;
  std::string note;
  bool operator==(const ConsentStatus&) const = default;
};
ConsentStatus privacy_consent_status(std::string_view kind);
// Opens the system's privacy page of "microphone" or "webcam" where there is one.
void open_privacy_settings(std::string_view kind);

}  // namespace hv::video
