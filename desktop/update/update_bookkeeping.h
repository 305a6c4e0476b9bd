// The two small files that carry program updates from one start to the next:
// "update-pending.json" (an installation in progress) and
// "update-memory.json" (the highest version that has run for this user).
// No lock guards them; a reader that meets a file it cannot parse treats it
// as missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/update/version.h"

namespace hv::update {

enum class InstallPhase { kStaged, kSwapped, kConfirmed, kRolledBack };

struct Layout {
  std::string install;
  std::string staging;
  std::string backup;
  std::string state;  // where the pending record itself is written
  bool operator==(const Layout&) const = default;
};

struct Pending {
  Layout layout;
  std::string new_version;
  std::string old_version;
  InstallPhase phase = InstallPhase::kStaged;
  std::string exe_rel;
  bool operator==(const Pending&) const = default;
};

struct Memory {
  std::string highest;
  std::vector<std::string> bad;
  bool operator==(const Memory&) const = default;
};

std::optional<Pending> update_pending_load(const std::filesystem::path& path);
// Writes the record to its layout.state through a "tmp" sibling. Fails with
// the file system's error text.
Status<std::string> update_pending_save(const Pending& pending);
// Turns a Swapped installation into a Confirmed one; true when written.
bool update_confirm_pending(const std::filesystem::path& path);

// Never fails: a missing or unreadable file gives the empty memory.
Memory update_memory_load(const std::filesystem::path& path);
Status<std::string> update_memory_save(const Memory& memory, const std::filesystem::path& path);

// The step the shell runs once per start, after its 8 s wait: confirm a
// pending update when started with "--post-update", then raise `highest` to
// the running version when it is lower or not a version text.
void update_bookkeeping_step(const std::filesystem::path& data_dir, bool post_update, const Version& running);

// The floor an update list must not go below: the higher of the running
// version and a readable `highest`.
Version update_floor(const Memory& memory, const Version& running);

}  // namespace hv::update
