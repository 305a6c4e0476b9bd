#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "voice-translate/engine.h"
#include "voice-translate/src/line_reader.h"
#include "voice-translate/src/onnx.h"

namespace hv::vt {
namespace {

// Below-normal priority, so the engine never competes with the desktop program's audio.
constexpr int kBelowNormalNice = 10;

size_t read_stdin(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;  // a failing input counts as its end
  }
}

}  // namespace

int engine_main(int argc, char** argv) {
  // A closed output pipe must not kill the engine; failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  setpriority(PRIO_PROCESS, 0, kBelowNormalNice);

  CommandLine args = parse_command_line(argc, argv);
  if (args.pack.empty()) {
    std::fputs(std::string(kUsage).c_str(), stderr);
    return 2;
  }
  Engine engine({.args = std::move(args), .runtime_path = default_runtime_path()}, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  LineReader reader(read_stdin, kMaxLineLen);
  std::string line;
  while (true) {
    LineReader::Kind kind = reader.next(line);
    if (kind == LineReader::Kind::kEnd) break;
    if (kind == LineReader::Kind::kTooLong) {
      engine.refuse_long_line();
      continue;
    }
    if (!engine.handle_line(line)) break;
  }
  engine.shutdown();
  return 0;
}

}  // namespace hv::vt
