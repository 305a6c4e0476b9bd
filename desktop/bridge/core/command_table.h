// The interface's command table as constant data, one row per command: its
// name, how its entry answers (and with that its route), the windows that
// hold its grant (the program's own pages only) and, for a timed command,
// the operation label and time limit of its two failure texts. The
// dispatcher's look-up, the grants, the limits and the check of the
// registered entries all read these rows. Also the permission identifiers
// generated for each command, the program's capability and the shell's own
// command sets of each window. Pure data and lookups that never allocate,
// [any] thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::bridge {

enum class Route : uint8_t {
  kSync,        // the synchronous frame answers before the dispatcher returns
  kDispatcher,  // synchronous, answered by the dispatcher itself
  kAsync,       // a handler started on the async run time answers later
};

// How a command's entry answers. A handler installed as another kind than
// its row names is a fault add_program_commands refuses at start.
enum class EntryKind : uint8_t {
  kSyncFrame,   // the synchronous frame
  kDispatcher,  // the dispatcher's own entry
  kTimed,       // a body on the blocking pool under the row's label and limit
  kUntimed,     // a body on the blocking pool, neither label nor limit
  kOwnWorker,   // the handler does all its work itself on one worker of the async run time
};

constexpr Route route_of(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSyncFrame: return Route::kSync;
    case EntryKind::kDispatcher: return Route::kDispatcher;
    default: return Route::kAsync;
  }
}

// The program's windows, "main" first; a command's grants are bits in this order.
inline constexpr std::string_view kWindowLabels[] = {"main", "control-request", "share-frame", "control-banner",
                                                     "control-edge"};
using WindowSet = uint8_t;
inline constexpr WindowSet kNoWindow = 0;
inline constexpr WindowSet kMainWindow = 1u << 0;
inline constexpr WindowSet kControlRequestWindow = 1u << 1;
inline constexpr WindowSet kShareFrameWindow = 1u << 2;
inline constexpr WindowSet kControlBannerWindow = 1u << 3;
inline constexpr WindowSet kControlEdgeWindow = 1u << 4;

struct CommandInfo {
  std::string_view name;
  EntryKind kind;
  WindowSet windows;
  // Timed commands only: the label the failure texts and log lines start
  // with, and how long the page waits for the body.
  std::string_view label;
  std::chrono::seconds limit{0};

  constexpr Route route() const { return route_of(kind); }
};

}  // namespace hv::bridge

// The rows themselves, constant data the count below is made from.
#include "desktop/bridge/core/src/command_rows.h"

namespace hv::bridge {

inline constexpr size_t kNumCommands = std::size(command_rows::kRows);

// Every command, in byte order of the names.
std::span<const CommandInfo> command_table();

// The index of `name` in command_table(): exact, case-sensitive, whole name;
// none for any other text. One hash probe, no allocation.
std::optional<size_t> command_index(std::string_view name);
// The row of `name`; null for a name not in the table.
const CommandInfo* command_info(std::string_view name);

// The kind's name as the registration check writes it ("timed").
std::string_view entry_kind_name(EntryKind kind);

// "allow-" and "deny-" followed by the name with every "_" made "-".
std::string permission_allow_id(std::string_view name);
std::string permission_deny_id(std::string_view name);

inline constexpr std::string_view kCapability = "halvern-session-app";
inline constexpr std::string_view kCapabilityDescription =
    "Halvern Session desktop app: voice, screen sharing and remote control";

// The bit of the window labelled `window`; none for an unknown label.
WindowSet window_bit(std::string_view window);

// Whether the window labelled `window` holds the grant of command `index`.
// Labels match exactly; an unknown label holds nothing.
bool window_granted(std::string_view window, size_t index);

// The shell's own command sets the window holds (events, reading windows
// and monitors, moving its own window; "main" also the application, image,
// menu, path, resource, tray, web-view and full-screen sets).
std::span<const std::string_view> shell_command_sets(std::string_view window);

}  // namespace hv::bridge
