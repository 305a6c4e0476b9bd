// A plug-in's hello and frame reports never crash their readers, and a report
// never yields more entries than it may.
#include <cstdlib>
#include <string_view>

#include "desktop/e2e/watch/frame_report.h"
#include "desktop/e2e/watch/watch_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto hello = watch_hello_read(text); hello && hello->sid.size() > 4 * kWatchSidMaxChars) std::abort();
  if (auto v = hv::json_read(text)) {
    if (frame_report_read(*v).entries.size() > kFrameReportMaxEntries) std::abort();
  }
  return 0;
}
