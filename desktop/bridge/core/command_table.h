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

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/bridge/core/command_info.h"
#include "desktop/bridge/core/command_rows.h"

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
