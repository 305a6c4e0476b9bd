/*
 * Finds a command's row by name and answers what depends on the row: its kind, its window grants
 * and its permission ids. Names go through a hash table that the compiler fills from the sorted
 * rows, so a look-up needs neither set-up at start nor memory. Static assertions stop the build
 * when the rows are out of order, carry a label or limit that does not fit their kind, or outgrow
 * the table.
 */
#include "desktop/bridge/core/command_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;

constexpr const auto& kCommands = command_rows::kRows;

static_assert(std::is_sorted(std::begin(kCommands), std::end(kCommands),
                             [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; }));

// A timed row has a label and a limit, any other neither.
constexpr bool rows_consistent() {
  for (const CommandInfo& c : kCommands) {
    const bool timed = c.kind == EntryKind::kTimed;
    // Each test fails when its two sides differ from being both set or both unset: a timed row
    // with a label but a limit of 0s passes the first test and is refused by the second.
    if (timed != !c.label.empty() || timed != (c.limit > 0s)) return false;
  }
  return true;
}
static_assert(rows_consistent());

// The look-up: an open-addressed table of the names' FNV-1a hashes, made at
// compile time, holding each command's index plus one (0: an empty slot).
// A call touches one slot and the one name it matches, where a binary search
// reads eight names of the table.
constexpr uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  // The cast makes a byte above 0x7F count as 128 to 255 whether or not `char` is signed; the
  // product wraps modulo 2^32, as unsigned arithmetic does.
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}
constexpr size_t kSlotCount = 512;  // a power of two, under a third full
// Allows at most 170 commands (170 * 3 = 510), so index plus one fits a byte and empty slots
// remain, without which probing for an unknown name would not end.
static_assert(kNumCommands < 255 && kNumCommands * 3 < kSlotCount);
constexpr std::array<uint8_t, kSlotCount> kSlots = [] {
  std::array<uint8_t, kSlotCount> slots{};
  for (size_t i = 0; i < kNumCommands; ++i) {
    // A taken slot sends the name on to the next one, wrapping from 511 to 0; command_index must
    // walk the same way to find it.
    size_t at = name_hash(kCommands[i].name) & (kSlotCount - 1);
    while (slots[at] != 0) at = (at + 1) & (kSlotCount - 1);
    slots[at] = uint8_t(i + 1);
  }
  return slots;
}();
constexpr size_t kLongestName = [] {
  size_t longest = 0;
  for (const CommandInfo& c : kCommands) longest = std::max(longest, c.name.size());
  return longest;
}();

constexpr std::string_view kHelperShellSets[] = {"event", "window-read", "window-own-move"};
constexpr std::string_view kMainShellSets[] = {"event",    "window-read", "window-own-move", "app",
                                               "image",    "menu",        "path",            "resource",
                                               "tray",     "webview",     "window-fullscreen"};

std::string permission_id(std::string_view prefix, std::string_view name) {
  std::string id(prefix);
  id += name;
  // Replacement starts behind the prefix, so only the command's name changes: "send_camera"
  // becomes "allow-send-camera".
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

std::optional<size_t> command_index(std::string_view name) {
  // Bounds the hashing for a caller's name of any length.
  if (name.size() > kLongestName) return std::nullopt;
  // An empty slot proves the name absent, because filling the table would have put it there at the
  // latest.
  for (size_t at = name_hash(name) & (kSlotCount - 1); kSlots[at] != 0; at = (at + 1) & (kSlotCount - 1)) {
    const size_t i = kSlots[at] - 1u;
    if (kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

const CommandInfo* command_info(std::string_view name) {
  const std::optional<size_t> i = command_index(name);
  return i ? &kCommands[*i] : nullptr;
}

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSyncFrame: return "sync frame";
    case EntryKind::kDispatcher: return "dispatcher";
    case EntryKind::kTimed: return "timed";
    case EntryKind::kUntimed: return "untimed";
    case EntryKind::kOwnWorker: return "own worker";
  }
  // Reached only by a value that is no enumerator; leaving out a default case lets compilers warn
  // about a kind without text.
  return "?";
}

std::string permission_allow_id(std::string_view name) { return permission_id("allow-", name); }
std::string permission_deny_id(std::string_view name) { return permission_id("deny-", name); }

WindowSet window_bit(std::string_view window) {
  for (size_t i = 0; i < std::size(kWindowLabels); ++i) {
    // The label's position is its bit: the third label gives 1 << 2 = 4.
    if (kWindowLabels[i] == window) return WindowSet(1u << i);
  }
  return kNoWindow;
}

bool window_granted(std::string_view window, size_t index) {
  // Keeps an index past the last row from reading beyond the table.
  if (index >= kNumCommands) return false;
  return (kCommands[index].windows & window_bit(window)) != 0;
}

std::span<const std::string_view> shell_command_sets(std::string_view window) {
  if (window == "main") return kMainShellSets;
  if (window == "control-request" || window == "share-frame" || window == "control-banner") return kHelperShellSets;
  return {};
}

}  // namespace hv::bridge
