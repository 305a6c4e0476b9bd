// File reads and writes of the installers that never follow a planted link
// and never read more than they checked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace hv::update {

std::string errno_text(int e);

// A file opened for reading with its size. Non-blocking, so a planted FIFO
// reads as empty instead of hanging.
class ReadFile {
 public:
  // Fails with the system's text.
  static Result<ReadFile, std::string> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ReadFile(const ReadFile&) = delete;
  ~ReadFile();
  uint64_t size() const { return size_; }
  // The whole file; "too large" when it has grown past `max_len` since it was opened.
  Result<std::string, std::string> read_all(uint64_t max_len);

 private:
  ReadFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// Writes `bytes` to a file that must not exist yet, with `mode`.
Status<std::string> write_new_file(const std::filesystem::path& path, ByteSpan bytes, mode_t mode);
// Writes `bytes` to `path`, replacing a plain file there (never through a link).
Status<std::string> write_replacing(const std::filesystem::path& path, ByteSpan bytes, mode_t mode);

// Whether `path` (not through a link) is a folder, or with S_IFREG a plain
// file, that belongs to `owner` and is writable by nobody else.
bool owned_and_closed(const std::filesystem::path& path, uid_t owner, mode_t type = S_IFDIR);

}  // namespace hv::update
