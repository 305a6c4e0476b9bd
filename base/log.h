// The log facade. Every record carries a target ("HalvernSession::door",
// "hv_engine::session") and a short lower-case message that begins with a
// topic and a colon. Records at information level and above reach the sink;
// the default sink writes lines to standard error. The program's file writer
// installs itself with log_set_sink. Never log a secret (token, key, code).
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace hv {

enum class LogLevel { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
  Clock::WallTime time;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called for each record at information level and above. [any]
  virtual void write(const LogRecord& record) = 0;
};

// Replaces the process's sink; nullptr restores the standard-error sink. [any]
void log_set_sink(std::shared_ptr<LogSink> sink);

// "2026-12-15 18:16:36.123Z INFO  target: message" without the line feed.
std::string log_format_line(const LogRecord& record);
// The UTC time part of a log line; times before 1970 give 1970-01-01 midnight.
std::string log_format_time(Clock::WallTime time);
// "ERROR", "WARN", "INFO", "DEBUG".
std::string_view log_level_name(LogLevel level);

void log_emit(LogLevel level, std::string_view target, std::string_view message);

template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_emit(LogLevel::kError, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_emit(LogLevel::kWarn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_emit(LogLevel::kInfo, target, fmt::format(f, std::forward<A>(args)...));
}
// Debug records are dropped before formatting reaches the sink.
template <class... A>
void log_debug(std::string_view, fmt::format_string<A...>, A&&...) {}

}  // namespace hv
