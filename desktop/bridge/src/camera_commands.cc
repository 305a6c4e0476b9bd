// Camera and view commands.
#include <fmt/format.h>

#include <optional>

#include "desktop/bridge/src/control_bodies.h"
#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/src/session_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/bridge/src/view_stats_read.h"
#include "desktop/recording/recorder.h"
#include "desktop/session/media_receive.h"

namespace hv::bridge {
namespace {

// "view": exactly four numbers x, y, width, height.
Result<session::ViewRegion, JsonFault> view_region_read(const JsonValue& value) {
  // Decoding comes first, so a value that is not a list of numbers reports json_as's own fault,
  // and only a decoded list has its length checked. [0, 0, 1] decodes but has three entries, so it
  // answers "invalid length 3, expected an array of length 4".
  auto numbers = json_as<std::vector<double>>(value);
  if (!numbers) return Unexpected(numbers.error());
  if (numbers->size() != 4)
    return Unexpected(fmt::format("invalid length {}, expected an array of length 4", numbers->size()));
  const std::vector<double>& n = *numbers;
  return session::ViewRegion{n[0], n[1], n[2], n[3]};
}

// What "set_view_need" reads from its arguments before it acts on the session. An empty region
// stands for the whole picture.
struct ViewNeed {
  uint32_t w = 0, h = 0;
  std::optional<session::ViewRegion> region;
};

}  // namespace

void add_camera_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  using session::Session;
  // A raw entry, because the picture is the call's body and its size and key flag come from
  // headers.
  d.set_entry("send_camera",
              raw_entry([](shell::App& app, const Request& call) { return cmd_send_camera(app, call); }));
  d.set_entry("camera_off", session_entry(no_args, [](Session& s, NoArgs&) { session::session_camera_off(s); }));
  d.set_entry("request_keyframe",
              session_entry(no_args, [](Session& s, NoArgs&) { session::session_request_keyframe(s); }));
  d.set_entry("set_view_need", session_entry(
                                   [](SyncArgs& args) {
                                     ViewNeed need;
                                     need.w = args.take<uint32_t>("w");
                                     need.h = args.take<uint32_t>("h");
                                     need.region = args.take_with(
                                         "view",
                                         [](const JsonValue& v) -> Result<std::optional<session::ViewRegion>, JsonFault> {
                                           // The region is wrapped in an optional to match
                                           // ViewNeed's field, while a malformed view still
                                           // travels on as a fault instead of turning into an
                                           // empty region.
                                           auto r = view_region_read(v);
                                           if (!r) return Unexpected(r.error());
                                           return std::optional<session::ViewRegion>(*r);
                                         },
                                         /*optional=*/true);
                                     return need;
                                   },
                                   [](Session& s, ViewNeed& need) {
                                     // A recording needs the whole picture.
                                     if (recording::recorder_is_active()) need.region.reset();
                                     // Only the region is dropped during a recording. A need of
                                     // 640 by 360 with a region reaches the session as 640 by 360
                                     // without one.
                                     session::session_set_view_need(s, need.w, need.h, need.region);
                                   }));
  d.set_entry("diag_view", app_entry([](shell::App& app, SyncArgs& args) {
                const auto stats = args.take_with("stats", view_stats_read);
                // The stats may not have decoded, so the body stops here. The empty result is not
                // sent, since app_entry answers with the fault.
                if (!args.ok()) return BodyResult::none();
                return cmd_diag_view(app, stats);
              }));
}

}  // namespace hv::bridge
