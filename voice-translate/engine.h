// halvern-voice-translate: the translation engine. It reads one JSON command
// per line and writes one JSON event per line; the main thread answers
// "hello", "audio", "reset", "status" and "quit" itself, a job worker runs
// "load", "mt" and "asr", and a stream worker runs the stream commands.
// Every failure that reaches the protocol is one "error" event; bad input
// never ends the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace hv::vt {

// Input lines longer than this many bytes are refused.
inline constexpr size_t kMaxLineLen = 262'144;

struct CommandLine {
  std::string pack;  // empty: print the usage text and exit with code 2
  int threads = 1;   // 1..4
};

inline constexpr std::string_view kUsage = "usage: halvern-voice-translate --pack <folder> [--threads N]\n";

// Scans "--pack" and "--threads" with their values; other arguments are skipped.
CommandLine parse_command_line(int argc, const char* const* argv);

class Engine {
 public:
  // Receives each event line, line feed included; called under the output lock.
  using LineSink = std::function<void(std::string_view line)>;

  struct Options {
    CommandLine args;
    // Path of the ONNX Runtime library; when it cannot be loaded the engine
    // still runs and every model load fails with the reason.
    std::string runtime_path;
  };

  // Loads the runtime and starts the job worker, then the stream worker. [main]
  Engine(Options options, LineSink sink, Clock& clock = SystemClock::instance());
  // Shuts down (if "quit" did not) and joins both workers.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Handles one input line without its line feed. False once "quit" was handled. [main]
  bool handle_line(std::string_view line);
  // Answers a line that was longer than kMaxLineLen. [main]
  void refuse_long_line();
  // Drops waiting jobs, lets the running one finish, stops both workers and
  // releases the models. Idempotent. [main]
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program: arguments, below-normal priority, SIGPIPE ignored, the runtime
// beside the program, standard input until "quit" or its end. Returns the exit code.
int engine_main(int argc, char** argv);

}  // namespace hv::vt
