// The program's log file: "halvern-session.log" in the "logs" folder of the
// per-user data folder, one line per record at information level and above,
// kept open and appended to, rotated into one older copy
// ("halvern-session.1.log") before the first line written once the file is
// over 2 MiB. Installed as the log facade's sink by applog_init; lines are
// never buffered. The crash logger (crash.h) writes to the same file.
//
// Threads: [any]; one lock serialises the size check, rotation and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/mutex.h"

namespace hv::shell {

inline constexpr uint64_t kMaxLogLen = 2 * 1024 * 1024;  // rotate once a file holds more
inline constexpr const char* kLogName = "halvern-session.log";
inline constexpr const char* kOldLogName = "halvern-session.1.log";

// One log file with its rotation. Opening or reopening failures leave it
// without a file: lines are then dropped.
class LogFile {
 public:
  // Creates `dir` with its parents and opens the log there for appending.
  explicit LogFile(std::filesystem::path dir);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one ready line, rotating first when the file is over the limit.
  void write(std::string_view line);
  // Takes and releases the lock: every line is already written.
  void flush();
  bool is_open() const;
  const std::filesystem::path& path() const { return path_; }
  // The open descriptor for the crash logger, which writes without the lock; -1 for none.
  int crash_fd() const;

 private:
  const std::filesystem::path dir_;
  const std::filesystem::path path_;
  mutable Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  // The file's length, counted here rather than asked of the file on every
  // line (a system call as dear as the write): only this object writes to it
  // while the process lives.
  uint64_t len_ GUARDED_BY(mu_) = 0;
};

// The line of a record ("2026-12-15 18:16:36.123Z WARN  HalvernSession::door: ..."
// and a line feed), or empty when the record stays out of the file: below
// information level, or from the window, web-view, WebSocket or TLS layers.
std::string applog_line(const LogRecord& record);

// Creates the program's log file (once per process), installs it as the log
// sink, logs the start line and installs the crash logger.
void applog_init(std::string_view version);
// The sink's entry: filters, formats and writes one record.
void applog_record(const LogRecord& record);
void applog_write(std::string_view line);
void applog_flush();
// The time of a line: now, in the log's UTC form.
std::string applog_timestamp();
std::filesystem::path applog_dir();
std::filesystem::path applog_file_path();
// The process's log file, or nullptr before applog_init.
LogFile* applog_file();

// Body of the interface command `open_logs`: opens the logs folder in the
// file manager ("/usr/bin/xdg-open", not waited for; a failure to start it is
// ignored) and answers the path of the current log file.
std::string cmd_open_logs();

}  // namespace hv::shell
