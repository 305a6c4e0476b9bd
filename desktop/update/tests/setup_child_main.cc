// The managed installation's program in the end-to-end installer tests: the
// two elevated start modes on the test layout named by HV_TEST_ROOT, trusting
// the key line in HV_TEST_KEY.
#include <string>

#include "base/env.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_install.h"
#include "desktop/update/tests/install_fixture.h"

int main(int argc, char** argv) {
  using namespace hv::update;
  const auto root = hv::env_get("HV_TEST_ROOT");
  const auto key = hv::env_get("HV_TEST_KEY");
  if (!root || !key) return 64;
  InstallLayout layout = testing::test_install_layout(*root, *key);
  layout.program_file.clear();  // from /proc/self/exe, as the program finds it
  const std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
  if (mode == "--run-setup") return run_setup_mode(layout, arg(2), arg(3), arg(4));
  if (mode == "--install-plugin") return install_plugin_mode(layout);
  return 64;
}
