/*
 * Keeps the shared record of running and saved chat downloads, and finds the folder they go into.
 * A download is registered by start, which hands out its cancel flag, and removed by finish;
 * threads are counted separately, so wait_idle also waits for a thread whose download is already
 * off the map. One mutex guards the running map, the saved paths and the count. downloads_folder
 * stands apart and works from the environment and the file system.
 */
#include "desktop/service/calls/chat_context.h"

#include <string_view>

#include "base/env.h"
#include "base/file_io.h"

namespace hv::service {

// The map and the caller share one flag, so cancel reaches a running transfer and the flag
// outlives its map entry. Null means this fid is already being downloaded; the caller must then
// not call finish, which would drop the other download's entry.
std::shared_ptr<std::atomic<bool>> ChatDownloads::start(const std::string& fid) {
  MutexLock lock(mu_);
  auto [it, inserted] = running_.try_emplace(fid, nullptr);
  if (!inserted) return nullptr;
  it->second = std::make_shared<std::atomic<bool>>(false);
  return it->second;
}

void ChatDownloads::finish(const std::string& fid) {
  MutexLock lock(mu_);
  running_.erase(fid);
}

void ChatDownloads::cancel(const std::string& fid) {
  MutexLock lock(mu_);
  if (auto it = running_.find(fid); it != running_.end()) it->second->store(true);
}

void ChatDownloads::cancel_all() {
  MutexLock lock(mu_);
  for (auto& [fid, flag] : running_) flag->store(true);
}

namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

void ChatDownloads::saved(std::filesystem::path path) {
  MutexLock lock(mu_);
  saved_.push_back(std::move(path));
}

// Compares component by component, so "/d/a.mid/" finds a saved "/d/a.mid", and returns the path
// as it was stored. Links and ".." are not resolved.
std::optional<std::filesystem::path> ChatDownloads::find_saved(const std::filesystem::path& path) const {
  const auto wanted = path_components(path);
  MutexLock lock(mu_);
  for (const auto& p : saved_)
    if (path_components(p) == wanted) return p;
  return std::nullopt;
}

void ChatDownloads::thread_started() {
  MutexLock lock(mu_);
  ++threads_;
}

void ChatDownloads::thread_ended() {
  {
    // The count changes under the mutex that wait_idle holds while it tests, so the wake cannot be
    // missed.
    MutexLock lock(mu_);
    --threads_;
  }
  idle_.notify_all();
}

void ChatDownloads::wait_idle() {
  MutexLock lock(mu_);
  idle_.wait(lock, [&]() REQUIRES(mu_) { return threads_ == 0; });
}

namespace {

constexpr size_t kMaxUserDirsLen = 65536;

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a quoted path that
// starts with "$HOME/" or "/".
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& file,
                                                        const std::filesystem::path& home) {
  const auto text = read_file(file, kMaxUserDirsLen);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    // Without the npos test the last line would loop for ever: npos + 1 wraps to 0 and rest would
    // stay the same.
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(kKey)) continue;
    const size_t end = line.find('"', kKey.size());
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = line.substr(kKey.size(), end - kKey.size());
    // The slash goes too, so "$HOME/Music" leaves "Music"; joining "/Music" would replace home
    // instead of extending it.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_folder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  const auto home = env_get("HOME");
  if (!home || home->empty()) return std::nullopt;
  const auto config = env_get("XDG_CONFIG_HOME");
  const std::filesystem::path config_dir =
      config && !config->empty() ? std::filesystem::path(*config) : std::filesystem::path(*home) / ".config";
  // A configured folder counts only if it exists; otherwise Downloads under HOME is tried and, at
  // last, created.
  if (auto dir = user_dirs_download(config_dir / "user-dirs.dirs", *home); dir && is_folder(*dir)) return dir;
  const auto dir = std::filesystem::path(*home) / "Downloads";
  if (is_folder(dir)) return dir;
  // A new account (or a minimal desktop) may have no Downloads folder yet.
  std::error_code ec;
  if (std::filesystem::create_directory(dir, ec) && !ec) return dir;
  return std::nullopt;
}

}  // namespace hv::service
