// Relay frames into a keyed store: none may crash; every frame handed on is
// a version-1 frame; memory stays bounded.
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/core/keys/e2e_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  static E2eKeys* keys = [] {
    auto* k = new E2eKeys;
    const std::string statement = R"({"t":"keys","required":true,"epoch":7,"daw":")" + std::string(64, 'a') +
                                  R"(","prev":{"epoch":6,"daw":")" + std::string(64, 'b') +
                                  R"("},"leaf":9,"inst":1,"send":false,"leaves":{"77":[3,4]}})";
    if (!k->handleMessage(statement)) std::abort();
    return k;
  }();
  static double now = 0;
  now += 7;  // frames of the next epoch wait, and go, as time passes
  std::vector<std::string> opened;
  keys->openFrames(std::string(reinterpret_cast<const char*>(data), size), 77, now, opened);
  for (const std::string& f : opened) {
    if (f.size() < 24 || f[0] != 0x48 || f[1] != 1) std::abort();
  }
  if (opened.size() > 1 + E2eKeys::kMaxPending) std::abort();
  std::vector<std::string> tx, rx;
  keys->takeReports(tx, rx);
  if (!tx.empty() || rx.size() > opened.size() + E2eKeys::kMaxPending + 1) std::abort();
  return 0;
}
