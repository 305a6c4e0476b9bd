// Stand-in for the installer start modes and the set-up scan until the
// installation work builds them: the two modes refuse (exit code 1, with a
// log line), the web-view runtime is always present on Linux, and the
// set-up scan has nothing to look at.
#pragma once

#include <string>

namespace hv::update {

// "--run-setup" with the third, fourth and fifth arguments; the exit code.
int run_setup_mode(const std::string& installer, const std::string& arg2, const std::string& arg3);
// "--install-plugin"; the exit code.
int install_plugin_mode();
// True when the web-view runtime is present or was installed.
bool webview2_check();
// The body of the unnamed set-up scan thread.
void setup_scan_thread();

}  // namespace hv::update
