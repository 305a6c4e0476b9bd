// The plug-in's readers of outside bytes: SFrame headers and frames from the
// relay, and watch lines from the desktop program. None may crash; a decoded
// header re-encodes to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "plugin/core/sframe/sframe.h"
#include "plugin/core/sframe/watch_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  uint64_t kid, ctr;
  size_t len;
  if (SFrame::decodeHeader(data, size, kid, ctr, len)) {
    std::vector<uint8_t> again;
    SFrame::encodeHeader(kid, ctr, again);
    if (again.size() != len || std::memcmp(again.data(), data, len) != 0) std::abort();
  }
  static SFrame::RecvContext* rx = [] {
    auto* r = new SFrame::RecvContext;
    const uint8_t secret[32] = {};
    r->init(secret, 1, 1, 1);
    return r;
  }();
  std::vector<uint8_t> out;
  uint8_t fp[16];
  (void)rx->open(data, size, data, size > 64 ? 64 : size, out, ctr, fp);
  WatchKey key;
  std::string message;
  (void)openWatchLine(key, std::string_view(reinterpret_cast<const char*>(data), size), message);
  return 0;
}
