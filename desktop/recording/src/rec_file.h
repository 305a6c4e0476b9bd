// Plain files for the recording writers: an owned POSIX descriptor with
// whole-buffer writes, seeks, length changes and an advisory lock, and a
// buffered writer in front of it. Errors are the system's, unchanged; a write
// that makes no progress fails with Error::kWriteZero. Nothing here syncs to
// the device: the writers decide when bytes leave the buffer, the kernel when
// they reach the disk. Used by one thread at a time; never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/recording/src/rec_error.h"

namespace hv::recording {

using IoStatus = Status<std::error_code>;
template <class T>
using IoResult = Result<T, std::error_code>;

class RecFile {
 public:
  RecFile() = default;
  ~RecFile();
  RecFile(RecFile&& other) noexcept;
  RecFile& operator=(RecFile&& other) noexcept;
  RecFile(const RecFile&) = delete;
  RecFile& operator=(const RecFile&) = delete;

  // Creates (or truncates) a file for writing.
  static IoResult<RecFile> create(const std::filesystem::path& path);
  // Opens a file for writing without creating or truncating it.
  static IoResult<RecFile> open_write(const std::filesystem::path& path);
  // Opens an existing file for reading and writing; it is neither created nor truncated.
  static IoResult<RecFile> open_read_write(const std::filesystem::path& path);
  static IoResult<RecFile> open_read(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }

  // Writes every byte at the current position; interrupted writes are retried.
  IoStatus write_all(ByteSpan bytes);
  // Reads up to `max_len` bytes from the current position until the end of the file.
  IoResult<Bytes> read_to_end(size_t max_len);
  IoStatus seek(uint64_t offset);
  IoResult<uint64_t> position();
  IoResult<uint64_t> length();
  IoStatus set_length(uint64_t length);
  // Takes an exclusive advisory lock, held until the file is closed, without
  // waiting: a lock held elsewhere fails with Error::kInUse, a file system
  // without locks with the system's error.
  IoStatus try_lock();
  // The device and inode numbers of the open file.
  IoResult<std::pair<uint64_t, uint64_t>> identity();
  // True when `path` still names this open file (it was not deleted or replaced).
  bool is_file_at(const std::filesystem::path& path);
  void close();

 private:
  explicit RecFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A RecFile behind a write buffer of fixed capacity. Writes land in the file
// in the order they were made; the buffer leaves only on flush() or when full.
class BufferedFile {
 public:
  BufferedFile(RecFile file, size_t capacity);

  IoStatus write(ByteSpan bytes);
  IoStatus flush();
  // Bytes in the buffer, not yet handed to the file.
  size_t buffered_len() const { return buf_.size(); }
  RecFile& file() { return file_; }
  // Flushes, then hands the file out; the buffer is empty afterwards either way.
  IoResult<RecFile> into_file();

 private:
  RecFile file_;
  Bytes buf_;
  size_t capacity_;
};

}  // namespace hv::recording
