// WatchHub: what a watch connection asks of the running session's end-to-end
// link. The link registers a DAW plug-in as a watcher and hands back the
// receiving end of its statement channel, takes the plug-in's frame reports,
// and forgets the watcher when the connection ends. [any]: the link locks
// itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_reader.h"
#include "desktop/e2e/watch/src/statement_channel.h"

namespace hv::e2e {

inline constexpr size_t kMaxWatchers = 16;

struct WatcherRegistration {
  uint64_t id = 0;
  StatementReceiver statements;
};

class WatchHub {
 public:
  virtual ~WatchHub() = default;
  // Nothing when `sid` is not the link's session id byte for byte, or 16
  // watchers are registered.
  virtual std::optional<WatcherRegistration> register_watcher(bool send_mode, std::string_view sid) = 0;
  // One message from the plug-in; the link acts on "tx" and "rx" frame reports.
  virtual void watcher_message(uint64_t watcher_id, const JsonValue& message) = 0;
  // The link drops its end of the watcher's statement channel.
  virtual void unregister_watcher(uint64_t watcher_id) = 0;
  // A plug-in reported its version over the app link ("client" "ver", and
  // whether its "mode" is "send"): the link notes one too old for encrypted
  // DAW audio.
  virtual void plugin_version(std::string_view /*version*/, bool /*send_mode*/) {}
};

}  // namespace hv::e2e
