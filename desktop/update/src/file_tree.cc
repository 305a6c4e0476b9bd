/*
 * Copies and removes folder trees by recursion, both under the same depth limit. Copying works on
 * path names and stops at the first failure, leaving in place what it has already copied. Removal
 * works through folder descriptors: remove_path opens the parent, and remove_at opens each level
 * relative to the one above, so a link put in place of a folder meanwhile is not entered. Removal
 * carries on past a failing entry and reports the first error.
 */
#include "desktop/update/src/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "desktop/update/src/owned_files.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;

// Deeper trees are refused rather than risk running out of descriptors.
constexpr int kMaxDepth = 128;

// Removes `name` below the open folder `parent_fd`; 0 or the first errno.
int remove_at(int parent_fd, const char* name, int depth) {
  // The open itself tests for a link or a non-folder, so nothing can change between a check and
  // its use.
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link, or anything that is not a folder, goes by itself.
    if (errno != ENOTDIR && errno != ELOOP) return errno == ENOENT ? 0 : errno;
    if (unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  // Each level keeps a descriptor open; depths 0 to 127 are handled, 128 is refused.
  if (depth >= kMaxDepth) {
    close(fd);
    return ELOOP;
  }
  // On success dir owns fd: the loop below may still use it, and closedir closes it. Only the
  // failure path closes fd directly.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int e = errno;
    close(fd);
    return e;
  }
  // Names first: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  int first_error = 0;
  for (const std::string& n : names) {
    struct stat st;
    int e = 0;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e = errno == ENOENT ? 0 : errno;
    } else if (S_ISDIR(st.st_mode)) {
      e = remove_at(fd, n.c_str(), depth + 1);
    } else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
      e = errno;
    }
    if (e && !first_error) first_error = e;
  }
  closedir(dir);
  // With an entry left over, removing the folder would fail as not empty and hide the real cause.
  if (first_error) return first_error;
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

Status<std::string> copy_below(const fs::path& source, const fs::path& destination, int depth) {
  std::error_code ec;
  // This test follows links, which matters only for the top source: links further down are skipped
  // before the recursion.
  if (!fs::is_directory(source, ec)) {
    if (ec) return ec.message();
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec.message();
    return {};
  }
  if (depth >= kMaxDepth) return errno_text(ELOOP);
  fs::create_directories(destination, ec);
  if (ec) return ec.message();
  for (fs::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto status = it->symlink_status(ec);
    if (ec) return ec.message();
    if (fs::is_symlink(status)) continue;
    if (auto s = copy_below(it->path(), destination / it->path().filename(), depth + 1); !s) return s;
  }
  // A failed open or step turns the iterator into the end iterator, so the loop can finish with ec
  // still set.
  if (ec) return ec.message();
  return {};
}

}  // namespace

Status<std::string> copy_tree(const fs::path& source, const fs::path& destination) {
  return copy_below(source, destination, 0);
}

Status<std::string> remove_path(const fs::path& path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is gone is still found and removed.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errno_text(errno);
  }
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno_text(errno);
  const int e = remove_at(parent_fd, path.filename().c_str(), 0);
  close(parent_fd);
  if (e) return errno_text(e);
  return {};
}

}  // namespace hv::update
