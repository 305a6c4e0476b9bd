/*
 * Connects the device list, the device test and the local recording to timed entries. Arguments
 * are read and checked on the calling thread; the device work is left to the returned body, which
 * holds App and owns its arguments because it runs after the handler has returned.
 */
#include "desktop/commands/src/device_handlers.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/device_test_bodies.h"
#include "desktop/bridge/recording_bodies.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/shell/audio_watch.h"

namespace hv::commands {

void add_device_handlers(bridge::Dispatcher& d) {
  using bridge::BodyResult;
  using bridge::Request;
  using bridge::SyncArgs;

  // The list comes back as a plain value and is wrapped here, so this body can fail only by a
  // throw or by its time limit.
  add_timed(d, "audio_devices", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return BodyResult::value(shell::cmd_audio_devices(*app)); };
  });
  add_timed(d, "device_test_start", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto mic = args.take<std::optional<std::string>>("mic");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, mic = std::move(mic)] { return bridge::cmd_device_test_start(*app, mic); };
  });
  add_timed(d, "device_test_stop", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_device_test_stop(*app); };
  });
  add_timed(d, "device_test_tone", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto output = args.take<std::optional<std::string>>("output");
    if (args.fail_if_faulted(request)) return std::nullopt;
    // The choice is made before the body starts, so a setting changed while the body waits for a
    // thread does not alter which output is tried.
    std::string name = output ? std::move(*output)
                              : app->settings.with([](const shell::Settings& s) { return s.output; });
    return [app, name = std::move(name)] { return bridge::cmd_device_test_tone(*app, name); };
  });
  add_timed(d, "rec_start", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    // May hold unusable values until the fault check below, which ends the call before a body gets
    // them.
    bridge::RecStartArgs rec;
    rec.picture = args.take<bool>("picture");
    rec.stems = args.take<bool>("stems");
    rec.stamp = args.take<std::optional<std::string>>("stamp");
    rec.reels = args.take<std::optional<bool>>("reels").value_or(false);
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, rec = std::move(rec)] { return bridge::cmd_rec_start(*app, rec); };
  });
  add_timed(d, "rec_stop", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_rec_stop(*app); };
  });
}

}  // namespace hv::commands
