// Stand-ins until the platform services reach the system: no build number
// (so no native glass), transparency as the user left it (on),
// notifications written to the log, and no privacy consent store (every
// device granted, no settings page to open).
#include "desktop/video/os_services.h"

#include "base/log.h"

namespace hv::video {

uint32_t os_build_number() { return 0; }

bool transparency_reduced() { return false; }

ConsentStatus privacy_consent_status(std::string_view) { return {}; }

void open_privacy_settings(std::string_view kind) {
  log_info("HalvernSession::toast", "privacy settings for {}: none on this system", kind);
}

void show_toast(std::string_view title, std::string_view body) {
  log_info("HalvernSession::toast", "notification: {}: {}", title, body);
}

}  // namespace hv::video
