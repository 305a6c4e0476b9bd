/*
 * Keeps two JSON files between runs: a record of an install in progress with its phase, and a
 * memory of the highest version run and a list of bad ones. Loading folds a missing, oversized or
 * malformed file into an empty result, so callers cannot tell these apart. Saving creates the
 * parent directory and replaces the whole file. The step at the end ties them together: it may
 * confirm a swapped install, then raises the remembered highest version.
 */
#include "desktop/update/update_bookkeeping.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"
#include "desktop/update/src/json_record.h"

namespace hv::update {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
// Indexed by the numeric value of InstallPhase, both when saving and when loading, so the order
// here must match the enum. The names are the on-disk form: renaming one makes existing records
// with it unreadable.
constexpr const char* kPhaseNames[] = {"Staged", "Swapped", "Confirmed", "RolledBack"};

std::optional<InstallPhase> phase_from_name(std::string_view name) {
  // The bound is the length of the table and must grow with it.
  for (int i = 0; i < 4; ++i)
    if (name == kPhaseNames[i]) return static_cast<InstallPhase>(i);
  return std::nullopt;
}

Status<std::string> make_parent(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  // A directory that already exists is not an error here, so repeated saves pass.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  return {};
}

// Writes `content` to `tmp`, syncs it and renames it over `target`.
Status<std::string> write_then_rename(const std::filesystem::path& tmp, const std::filesystem::path& target,
                                      const std::string& content) {
  {
    // The inner block closes the stream before the rename, since Windows may refuse to rename a
    // file that is still open.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::string("cannot create ") + tmp.filename().string();
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) return std::string("cannot write ") + tmp.filename().string();
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return ec.message();
  return {};
}

}  // namespace

std::optional<Pending> update_pending_load(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxFileBytes);
  if (!text) return std::nullopt;
  auto root = json_read(*text);
  if (!root || root->kind != JsonValue::Kind::kObject) return std::nullopt;
  JsonFault fault;
  Pending p;
  JsonRecord rec(*root, fault);
  std::string phase;
  const JsonValue* layout = rec.member("layout", true);
  if (!layout || layout->kind != JsonValue::Kind::kObject) return std::nullopt;
  JsonRecord lrec(*layout, fault);
  if (!lrec.string("install", p.layout.install) || !lrec.string("staging", p.layout.staging) ||
      !lrec.string("backup", p.layout.backup) || !lrec.string("state", p.layout.state) ||
      !rec.string("new_version", p.new_version) || !rec.string("old_version", p.old_version) ||
      !rec.string("phase", phase) || !rec.string("exe_rel", p.exe_rel))
    return std::nullopt;
  // An unknown phase name rejects the whole record rather than falling back to some phase.
  const auto ph = phase_from_name(phase);
  if (!ph) return std::nullopt;
  p.phase = *ph;
  return p;
}

// The destination is the record's own layout.state, not a separate argument. The phase must be one
// of the four named ones, as it indexes the name table.
Status<std::string> update_pending_save(const Pending& p) {
  const std::filesystem::path target = p.layout.state;
  if (auto made = make_parent(target); !made) return made;
  std::filesystem::path tmp = target;
  // The temporary file sits in the same directory, so update-pending.json goes through
  // update-pending.tmp and the rename stays on one file system.
  tmp.replace_extension("tmp");
  nlohmann::ordered_json layout;
  layout["install"] = p.layout.install;
  layout["staging"] = p.layout.staging;
  layout["backup"] = p.layout.backup;
  layout["state"] = p.layout.state;
  nlohmann::ordered_json doc;
  doc["layout"] = std::move(layout);
  doc["new_version"] = p.new_version;
  doc["old_version"] = p.old_version;
  doc["phase"] = kPhaseNames[static_cast<int>(p.phase)];
  doc["exe_rel"] = p.exe_rel;
  return write_then_rename(tmp, target, json_pretty(doc));
}

// Moves Swapped to Confirmed and touches no other phase, so a second call returns false. It loads
// from path but saves to layout.state, so the two must name the same file for the change to be
// seen at the next load.
bool update_confirm_pending(const std::filesystem::path& path) {
  auto pending = update_pending_load(path);
  if (!pending || pending->phase != InstallPhase::kSwapped) return false;
  pending->phase = InstallPhase::kConfirmed;
  return update_pending_save(*pending).ok();
}

Memory update_memory_load(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxFileBytes);
  if (!text) return {};
  auto root = json_read(*text);
  if (!root || root->kind != JsonValue::Kind::kObject) return {};
  JsonFault fault;
  Memory m;
  JsonRecord rec(*root, fault);
  // Returns a fresh Memory instead of m, which may be half filled at this point.
  if (!rec.string("highest", m.highest) || !rec.string_array("bad", m.bad)) return {};
  return m;
}

Status<std::string> update_memory_save(const Memory& memory, const std::filesystem::path& path) {
  if (auto made = make_parent(path); !made) return made;
  nlohmann::ordered_json doc;
  doc["highest"] = memory.highest;
  doc["bad"] = memory.bad;
  // Through a ".tmp" sibling, so a crash mid-write never leaves a torn memory.
  return write_file_atomic(path, json_compact(doc));
}

// The lowest version an update may offer. With highest 2.3.0 and 2.1.0 running it is 2.3.0; if
// highest does not parse, the running version is used.
Version update_floor(const Memory& memory, const Version& running) {
  const auto highest = version_parse(memory.highest);
  return highest && *highest > running ? *highest : running;
}

void update_bookkeeping_step(const std::filesystem::path& data_dir, bool post_update, const Version& running) {
  if (post_update) (void)update_confirm_pending(data_dir / "update-pending.json");
  const auto memory_path = data_dir / "update-memory.json";
  Memory memory = update_memory_load(memory_path);
  const auto highest = version_parse(memory.highest);
  // Equal versions return here too, so the file is rewritten just when the running version is
  // higher or the stored text does not parse. The list of bad versions is carried over in the same
  // Memory.
  if (highest && !(*highest < running)) return;
  memory.highest = version_text(running);
  (void)update_memory_save(memory, memory_path);
}

}  // namespace hv::update
