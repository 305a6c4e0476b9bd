// Screen view and pointer commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/src/control_bodies.h"
#include "desktop/bridge/core/record_readers.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/main_window.h"
#include "desktop/ui/video_channel.h"

namespace hv::bridge {

namespace {

// "channel": the number of a channel the page opened with the shell.
auto channel_reader(platform::ShellApp& shell) {
  // The returned reader holds the shell by reference, so use it within the call that made it and
  // don't store it.
  return [&shell](const JsonValue& v) -> Result<std::shared_ptr<platform::VideoChannel>, JsonFault> {
    auto id = json_as<uint64_t>(v);
    if (!id) return Unexpected(id.error());
    std::shared_ptr<platform::VideoChannel> channel = shell.channel(*id);
    // A number that decodes but names no open channel counts as an argument fault, so the command
    // body gets a channel that isn't null.
    if (!channel) return Unexpected("no channel " + std::to_string(*id) + " is open");
    return channel;
  };
}

}  // namespace

void add_view_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("video_channel", app_entry([](shell::App& app, SyncArgs& args, const Request& call) {
                auto channel = args.take_with("channel", channel_reader(call.shell()));
                const auto software_decode = args.take<bool>("softwareDecode");
                // The channel is a shared pointer and is moved on, so the body takes over this
                // reference. After a fault the body is skipped, and the decoding text is answered
                // in place of the empty value below.
                if (args.ok()) ui::cmd_video_channel(app, std::move(channel), software_decode);
                return BodyResult::none();
              }));
  d.set_entry("send_input", app_entry([](shell::App& app, SyncArgs& args) {
                const auto events = args.take_with("events", ui_input_list_read);
                if (!args.ok()) return BodyResult::none();
                return cmd_send_input(app, events);
              }));
  d.set_entry("send_point", app_entry([](shell::App& app, SyncArgs& args) {
                // The takes run in the order the faults are reported: if both "x" and "y" are bad,
                // the page hears about "x".
                const auto x = args.take<uint32_t>("x");
                const auto y = args.take<uint32_t>("y");
                // The tag may be left out, and its absence reaches the body as an empty optional
                // rather than as an empty string.
                auto tag = args.take<std::optional<std::string>>("tag");
                if (!args.ok()) return BodyResult::none();
                return cmd_send_point(app, x, y, std::move(tag));
              }));
  d.set_entry("share_preview", app_entry([](shell::App& app, SyncArgs&) { return cmd_share_preview(app); }));
  // The shell and the calling window come from the call itself, so the page has no argument with
  // which to name another window.
  d.set_entry("overlay_info", app_entry([](shell::App& app, SyncArgs&, const Request& call) {
                return BodyResult::value(shell::cmd_overlay_info(call.shell(), app, call.window()));
              }));
}

}  // namespace hv::bridge
