// The kinds of a row of the interface's command table: how a command's
// entry answers and its route, the program's windows a command's grant names,
// and the row itself. Pure data, [any].
#pragma once

#include <chrono>
#include <cstdint>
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
