/*
 * Wraps POSIX descriptors for whole-file reads and writes and turns failures into the system's
 * error text. ReadFile takes its size from fstat on the descriptor it already holds, so the size
 * and the later reads concern the same file even if the path is swapped in between. Both writers
 * open the path themselves and hand the descriptor over to write_fd.
 */
#include "desktop/update/src/owned_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hv::update {
namespace {

// Takes over `fd` and closes it on success and on failure, so callers must not use it afterwards.
// A short write only advances `done`, and the loop sends the rest.
Status<std::string> write_fd(int fd, ByteSpan bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the cause is kept first.
      const int e = errno;
      close(fd);
      return errno_text(e);
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) return errno_text(errno);
  return {};
}

}  // namespace

std::string errno_text(int e) { return std::strerror(e); }

Result<ReadFile, std::string> ReadFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_text(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return errno_text(e);
  }
  return ReadFile(fd, uint64_t(st.st_size));
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) close(fd_);
}

Result<std::string, std::string> ReadFile::read_all(uint64_t max_len) {
  std::string out;
  // With a size of 100 and a limit of 4096 the first read fills 100 bytes, the buffer then grows
  // to 4096, and a read of 0 ends the loop.
  out.resize(size_t(std::min(size_, max_len)));
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      // One byte more than allowed means the file grew.
      if (out.size() >= max_len) {
        char extra;
        const ssize_t n = ::read(fd_, &extra, 1);
        if (n > 0) return Unexpected(std::string("too large"));
        break;
      }
      out.resize(std::min<size_t>(max_len, out.size() + 65536));
    }
    const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A pipe that has a writer but no data yet ends the read with what has arrived so far.
      if (errno == EAGAIN) break;
      return Unexpected(errno_text(errno));
    }
    if (n == 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return out;
}

Status<std::string> write_new_file(const std::filesystem::path& path, ByteSpan bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno_text(errno);
  fchmod(fd, mode);  // exactly `mode`, whatever the umask
  return write_fd(fd, bytes);
}

Status<std::string> write_replacing(const std::filesystem::path& path, ByteSpan bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno_text(errno);
  return write_fd(fd, bytes);
}

bool owned_and_closed(const std::filesystem::path& path, uid_t owner, mode_t type) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // lstat describes a link itself, so a link fails the type comparison wherever it points.
  return (st.st_mode & S_IFMT) == type && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace hv::update
