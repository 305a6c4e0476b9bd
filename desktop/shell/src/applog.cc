/*
 * Keeps the desktop shell's log in an append-only file that is moved aside once it grows too long.
 * A log record goes through AppLogSink to applog_record, is filtered and formatted by applog_line,
 * and reaches LogFile::write by way of g_log. Until applog_init has stored the log in g_log,
 * writes and flushes do nothing. g_crash_fd holds the same descriptor a second time, so that the
 * crash logger can get at it without taking the log's lock.
 */
#include "desktop/shell/applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/env.h"
#include "desktop/shell/src/crash.h"
#include "platform/install/process_run.h"

namespace hv::shell {
namespace {

namespace fs = std::filesystem;

// Targets of the window, web-view, WebSocket and TLS layers: their own
// logging stays out of the file.
constexpr std::string_view kFilteredTargets[] = {"hv_platform::window", "hv_platform::webview",
                                                 "hv_engine::websocket", "hv_engine::tls"};

std::atomic<LogFile*> g_log{nullptr};
// The descriptor the crash logger writes to, kept beside the locked one.
std::atomic<int> g_crash_fd{-1};

int open_log(const fs::path& path) {
  // O_APPEND puts each write at the end of the file, so the crash logger and the locked writer,
  // which share the descriptor, do not overwrite each other. O_CLOEXEC keeps it out of programs
  // started from here, such as xdg-open.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The bytes written; write errors are ignored.
uint64_t write_all(int fd, std::string_view bytes) {
  uint64_t written = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
    written += static_cast<uint64_t>(n);
  }
  return written;
}

uint64_t file_len(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class AppLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override { applog_record(record); }
};

const char* os_family() {
#if defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* cpu_family() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

LogFile::LogFile(fs::path dir) : dir_(std::move(dir)), path_(dir_ / kLogName) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  MutexLock lock(mu_);
  fd_ = open_log(path_);
  len_ = file_len(fd_);
}

LogFile::~LogFile() {
  MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view line) {
  MutexLock lock(mu_);
  if (fd_ < 0) return;
  // The length is tested before the write, so a file can pass kMaxLogLen by its last line.
  if (len_ > kMaxLogLen) {
    std::error_code ec;
    fs::rename(path_, dir_ / kOldLogName, ec);  // a failure keeps the file growing; tried again next line
    const int fresh = open_log(path_);
    const int old = fd_;
    fd_ = fresh;
    len_ = file_len(fresh);
    // The crash logger must get the new descriptor before the old one is closed, or a crash in
    // between would write to a closed one.
    if (g_log.load() == this) g_crash_fd.store(fresh);
    ::close(old);
    if (fd_ < 0) return;  // no file from now on
  }
  len_ += write_all(fd_, line);
}

// Lines go straight to ::write with no buffer here, so taking the lock just waits for a write in
// progress.
void LogFile::flush() { MutexLock lock(mu_); }

bool LogFile::is_open() const {
  MutexLock lock(mu_);
  return fd_ >= 0;
}

int LogFile::crash_fd() const {
  if (g_log.load() == this) return g_crash_fd.load();
  MutexLock lock(mu_);
  return fd_;
}

std::string applog_line(const LogRecord& record) {
  if (record.level > LogLevel::kInfo) return {};
  // Matching is by prefix, so "hv_engine::tls" also drops a target such as
  // "hv_engine::tls::reader".
  for (std::string_view prefix : kFilteredTargets)
    if (record.target.starts_with(prefix)) return {};
  std::string line = log_format_line(record);
  line.push_back('\n');
  return line;
}

void applog_init(std::string_view version) {
  static std::once_flag once;
  std::call_once(once, [&] {
    auto* file = new LogFile(applog_dir());  // lives for the whole process
    // g_log is still null here, so crash_fd() reads fd_ under the lock. g_crash_fd is filled
    // before g_log, because crash_fd() answers from it as soon as g_log points to this file.
    g_crash_fd.store(file->crash_fd());
    g_log.store(file);
    log_set_sink(std::make_shared<AppLogSink>());
    log_info("HalvernSession::applog", "Halvern Session {} starting on {} {}", version, os_family(), cpu_family());
    crash_handlers_install();
    applog_panic_hook_install();
  });
}

void applog_record(const LogRecord& record) {
  const std::string line = applog_line(record);
  if (!line.empty()) applog_write(line);
}

void applog_write(std::string_view line) {
  if (LogFile* file = g_log.load()) file->write(line);
}

void applog_flush() {
  if (LogFile* file = g_log.load()) file->flush();
}

std::string applog_timestamp() { return log_format_time(std::chrono::system_clock::now()); }

fs::path applog_dir() { return app_data_dir() / "logs"; }

fs::path applog_file_path() { return applog_dir() / kLogName; }

LogFile* applog_file() { return g_log.load(); }

std::string cmd_open_logs() {
  const fs::path dir = applog_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  (void)platform::spawn_detached({"/usr/bin/xdg-open", dir.string()});
  return applog_file_path().string();
}

}  // namespace hv::shell
