#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace hv {
namespace {

class StderrSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    const std::string line = log_format_line(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

// The lock and the slot are never destroyed: threads that outlive main (a
// detached worker, a session task still running at exit) may log while the
// process's static objects are torn down, and must still find a live sink.
std::mutex& sink_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<LogSink>& sink_slot() {
  static auto* sink = new std::shared_ptr<LogSink>(std::make_shared<StderrSink>());
  return *sink;
}

}  // namespace

void log_set_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mu());
  sink_slot() = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "ERROR";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kDebug: return "DEBUG";
  }
  return "INFO";
}

namespace {

// Writes "2026-12-15 18:16:36.123Z" to `out`.
void format_time_to(fmt::memory_buffer& out, Clock::WallTime time) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

}  // namespace

std::string log_format_time(Clock::WallTime time) {
  fmt::memory_buffer out;
  format_time_to(out, time);
  return fmt::to_string(out);
}

// One buffer for the whole line: the log file formats every line it keeps.
std::string log_format_line(const LogRecord& record) {
  fmt::memory_buffer out;
  format_time_to(out, record.time);
  fmt::format_to(std::back_inserter(out), " {:<5} {}: {}", log_level_name(record.level), record.target,
                 record.message);
  return fmt::to_string(out);
}

void log_emit(LogLevel level, std::string_view target, std::string_view message) {
  if (level > LogLevel::kInfo) return;
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mu());
    sink = sink_slot();
  }
  sink->write(LogRecord{level, target, message, std::chrono::system_clock::now()});
}

}  // namespace hv
