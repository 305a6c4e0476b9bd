// The log file's cost per line: applog_record (filter, time and line
// formatting, the size check, one append) beside a bare write(2) of the same
// bytes to a file in the same folder, in the same run. Goal: under 2x. The
// formatting alone and a dropped debug record show where the rest goes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "desktop/shell/applog.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("hv-applog-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    ::setenv("APPDATA", d.c_str(), 1);
    hv::shell::applog_init("0.4.12");
    return d;
  }();
  return dir;
}

hv::LogRecord sample() {
  return hv::LogRecord{hv::LogLevel::kInfo, "HalvernSession::door", "quitting: closed the open door",
                       std::chrono::system_clock::now()};
}

void BM_AppLogRecord(benchmark::State& state) {
  folder();
  const hv::LogRecord r = sample();
  for (auto _ : state) hv::shell::applog_record(r);
  state.SetItemsProcessed(state.iterations());
}

void BM_BareWrite(benchmark::State& state) {
  const fs::path path = folder() / "bare.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const std::string line = hv::shell::applog_line(sample());
  uint64_t written = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    written += line.size();
    if (written > hv::shell::kMaxLogLen) {  // keep the file as large as the log's at most
      (void)!::ftruncate(fd, 0);
      written = 0;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// The formatting alone (filter, time and line), without the file.
void BM_AppLogLine(benchmark::State& state) {
  const hv::LogRecord r = sample();
  for (auto _ : state) benchmark::DoNotOptimize(hv::shell::applog_line(r));
}

void BM_DebugRecordDropped(benchmark::State& state) {
  folder();
  hv::LogRecord r = sample();
  r.level = hv::LogLevel::kDebug;
  for (auto _ : state) hv::shell::applog_record(r);
}

BENCHMARK(BM_AppLogRecord);
BENCHMARK(BM_BareWrite);
BENCHMARK(BM_AppLogLine);
BENCHMARK(BM_DebugRecordDropped);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
