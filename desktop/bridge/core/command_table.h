// The interface's command table as constant data: the 142 command names with
// their routes, the permission identifiers generated for each, the
// program's capability, and which window may call which command (the
// program's own pages only) and which of the shell's own command sets.
// Pure data and lookups that never allocate, [any] thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::bridge {

inline constexpr size_t kNumCommands = 142;

enum class Route : uint8_t {
  kSync,        // the synchronous frame answers before the dispatcher returns
  kDispatcher,  // synchronous, answered by the dispatcher itself
  kAsync,       // a handler started on the async run time answers later
};

struct CommandInfo {
  std::string_view name;
  Route route;
};

// Every command, in byte order of the names.
std::span<const CommandInfo> command_table();

// The index of `name` in command_table(): exact, case-sensitive, whole name;
// none for any other text. One hash probe, no allocation.
std::optional<size_t> command_index(std::string_view name);

// "allow-" and "deny-" followed by the name with every "_" made "-".
std::string permission_allow_id(std::string_view name);
std::string permission_deny_id(std::string_view name);

inline constexpr std::string_view kCapability = "halvern-session-app";
inline constexpr std::string_view kCapabilityDescription =
    "Halvern Session desktop app: voice, screen sharing and remote control";

// The program's windows, "main" first.
inline constexpr std::string_view kWindowLabels[] = {"main", "control-request", "share-frame", "control-banner",
                                                     "control-edge"};

// Whether the window labelled `window` holds the grant of command `index`.
// Labels match exactly; an unknown label holds nothing.
bool window_granted(std::string_view window, size_t index);

// The shell's own command sets the window holds (events, reading windows
// and monitors, moving its own window; "main" also the application, image,
// menu, path, resource, tray, web-view and full-screen sets).
std::span<const std::string_view> shell_command_sets(std::string_view window);

}  // namespace hv::bridge
