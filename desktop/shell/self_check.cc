#include "desktop/shell/self_check.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/env.h"
#include "base/media_clock.h"

namespace hv::shell {

int run_self_check() {
  struct Check {
    std::string name;
    std::function<bool()> run;
  };
  const std::vector<Check> checks = {
      {"media clock is monotonic", [] { const auto a = media_clock_us(); return media_clock_us() >= a; }},
      {"base64url round trip",
       [] { const uint8_t b[] = {1, 2, 3, 250}; return *base64url_decode(base64url_encode(b)) == Bytes(b, b + 4); }},
  };
  int failed = 0;
  for (const auto& c : checks) {
    const bool ok = c.run();
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", c.name.c_str());
    failed += ok ? 0 : 1;
  }
  std::printf("data folder: %s\n", app_data_dir().c_str());
  std::printf("%zu passed, %d failed\n", checks.size() - failed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace hv::shell
