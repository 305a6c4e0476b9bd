/*
 * Both start modes log an error and return 1 without looking at any argument; the other two
 * functions return at once and touch nothing.
 */
#include "desktop/update/install_modes_standin.h"

#include "base/log.h"

namespace hv::update {

int run_setup_mode(const std::string&, const std::string&, const std::string&) {
  log_error("HalvernSession::setup", "setup: the installer mode is not built yet");
  return 1;
}

int install_plugin_mode() {
  log_error("HalvernSession::setup", "setup: the plugin installer is not built yet");
  return 1;
}

bool webview2_check() { return true; }

void setup_scan_thread() {}

}  // namespace hv::update
