/*
 * Reads a whole file under a size limit, and replaces a file through a temporary that is written,
 * synced, closed and then renamed over the target. Both report failure as a short fixed text.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace hv {

Result<std::string, std::string> read_file(const std::filesystem::path& path, size_t max_len) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::string(errno == ENOENT ? "not found" : "read failed"));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Unexpected(std::string("read failed"));
    }
    if (n == 0) break;
    // Checked before the append, so out never exceeds max_len; a file of exactly max_len bytes
    // passes.
    if (out.size() + static_cast<size_t>(n) > max_len) {
      ::close(fd);
      return Unexpected(std::string("too large"));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  // A name of its own in the same folder: two writers of one file never
  // share a temporary, and O_EXCL never follows a planted link.
  std::string tmp = path.string() + ".tmp.XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::string("write failed");
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::string("write failed");
  }
  return {};
}

}  // namespace hv
