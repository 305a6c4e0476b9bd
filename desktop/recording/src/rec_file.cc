/*
 * Wraps one POSIX descriptor in an owning object and puts an optional write buffer in front of it.
 * The factories open the descriptor and RecFile closes it; BufferedFile takes over a RecFile and
 * passes bytes to write_all, which alone calls ::write. Failures come back as values holding
 * errno, except for a write without progress and a lock held elsewhere, which have codes of their
 * own. Reads, writes and seeks share the descriptor's single file position.
 */
#include "desktop/recording/src/rec_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "desktop/recording/src/rec_error.h"

namespace hv::recording {
namespace {

// Call it right after the failing system call, since any later call may change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

IoResult<int> open_fd(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts. The mode
    // matters only when O_CREAT makes the file.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return fd;
}

}  // namespace

RecFile::~RecFile() { close(); }

// The source is left with -1, so exactly one object closes the descriptor.
RecFile::RecFile(RecFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RecFile& RecFile::operator=(RecFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IoResult<RecFile> RecFile::create(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fd.error();
  return RecFile(*fd);
}

IoResult<RecFile> RecFile::open_write(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT);
  if (!fd) return fd.error();
  return RecFile(*fd);
}

IoResult<RecFile> RecFile::open_read_write(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDWR);
  if (!fd) return fd.error();
  return RecFile(*fd);
}

IoResult<RecFile> RecFile::open_read(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return fd.error();
  return RecFile(*fd);
}

IoStatus RecFile::write_all(ByteSpan bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the span: if 1000 of 4096 bytes go out, the next round offers
    // the remaining 3096.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return make_error_code(Error::kWriteZero);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

IoResult<Bytes> RecFile::read_to_end(size_t max_len) {
  Bytes out;
  constexpr size_t kChunk = 1 << 16;
  while (out.size() < max_len) {
    // Reads go in steps of at most 64 KiB: with max_len 100000 the first asks for 65536 bytes and,
    // if that is filled, the second for 34464.
    const size_t want = std::min(kChunk, max_len - out.size());
    const size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::read(fd_, out.data() + at, want);
    if (n < 0) {
      // Drops the room added for this read, so that a retry starts at the same offset and no zero
      // bytes stay in the result.
      out.resize(at);
      if (errno == EINTR) continue;
      return last_error();
    }
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

IoStatus RecFile::seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

IoResult<uint64_t> RecFile::position() {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return last_error();
  return static_cast<uint64_t>(at);
}

IoResult<uint64_t> RecFile::length() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  return static_cast<uint64_t>(st.st_size);
}

IoStatus RecFile::set_length(uint64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
  return {};
}

IoStatus RecFile::try_lock() {
  int rc;
  do {
    // The flock lock belongs to the open file, so a second open of the same path conflicts even
    // within this process.
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  if (errno == EWOULDBLOCK) return make_error_code(Error::kInUse);
  return last_error();
}

IoResult<std::pair<uint64_t, uint64_t>> RecFile::identity() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::error_code(errno, std::system_category());
  return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool RecFile::is_file_at(const std::filesystem::path& path) {
  struct stat mine, named;
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void RecFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // a failing close loses nothing the writes did not already report
    fd_ = -1;
  }
}

BufferedFile::BufferedFile(RecFile file, size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
  buf_.reserve(capacity);
}

IoStatus BufferedFile::write(ByteSpan bytes) {
  // Buffered bytes leave before a write that does not fit, which keeps the order. With capacity
  // 4096 and 4000 bytes waiting, a write of 200 flushes the 4000 and is then buffered; one of 4096
  // or more goes straight to the file after the flush.
  if (buf_.size() + bytes.size() > capacity_) {
    if (auto s = flush(); !s) return s;
  }
  if (bytes.size() >= capacity_) return file_.write_all(bytes);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

IoStatus BufferedFile::flush() {
  if (buf_.empty()) return {};
  auto s = file_.write_all(buf_);
  // What failed to leave is dropped: after an error the writers write nothing
  // more, and a retry would repeat bytes that may have partly reached the file.
  buf_.clear();
  return s;
}

IoResult<RecFile> BufferedFile::into_file() {
  // If the flush fails, the file stays in this object and is closed with it.
  if (auto s = flush(); !s) return s.error();
  return std::move(file_);
}

}  // namespace hv::recording
