// Any JSON a watching plug-in sends, to a link whose room has a group; the
// poll then pushes keys and verdicts to that watcher.
#include "desktop/session/e2e_link/fuzz/joined_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  E2eLink& link = fuzzing::joined_link();
  static std::optional<WatcherRegistration> watcher = link.register_watcher(true, "S1");
  auto value = hv::json_read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  link.watcher_message(watcher->id, *value);
  (void)link.poll();
  hv::Bytes line;
  while (watcher->statements.take(line, std::chrono::milliseconds(0)) == StatementReceiver::Take::kLine) {
  }
  return 0;
}
