// Shared pieces of the engine's tests: where the test models and the program
// are, the load command for a test pack, an in-process engine that collects
// its events, and the real program run over pipes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "voice-translate/engine.h"

namespace hv::vt::testing {

std::string models_dir();   // written by make_models.py before the tests run
std::string pack_dir();     // models_dir() + "/pack"
std::string runtime_path(); // the ONNX Runtime library

// The "files" list of a test pack, as make_models.py hashed it.
nlohmann::json pack_files(const std::string& pack);
// {"cmd":"load","id":id,"files":...} with the extra keys merged in.
nlohmann::json load_command(const std::string& pack, const nlohmann::json& extra, const nlohmann::json& id = 1);

// Base64 of 16-bit little-endian samples.
std::string pcm_base64(const std::vector<int16_t>& samples);

// An in-process engine on the test pack whose events are parsed and kept.
class EngineHarness {
 public:
  explicit EngineHarness(const std::string& pack = pack_dir(), int threads = 1,
                         const std::string& runtime = runtime_path());
  ~EngineHarness();

  bool send(const nlohmann::json& cmd) { return engine_->handle_line(cmd.dump()); }
  bool send_line(std::string_view line) { return engine_->handle_line(line); }
  // Waits (up to 20 s) until at least n events arrived in total, then returns them all.
  std::vector<nlohmann::json> wait_events(size_t n);
  // Sends a command answered by one event and returns the events then present, cleared.
  std::vector<nlohmann::json> exchange(const nlohmann::json& cmd);
  // The events so far, cleared.
  std::vector<nlohmann::json> take();
  // While the gate is closed, worker threads block when they read the clock
  // (a job notes its start time first); the main thread never does.
  void close_gate();
  void open_gate();
  Engine& engine() { return *engine_; }

 private:
  class GateClock : public Clock {
   public:
    explicit GateClock(EngineHarness& h) : h_(h) {}
    TimePoint now() const override;
    WallTime wall_now() const override { return SystemClock::instance().wall_now(); }

   private:
    EngineHarness& h_;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  bool gate_closed_ = false;
  std::thread::id main_;
  GateClock clock_{*this};
  std::unique_ptr<Engine> engine_;
};

// The real program with its standard input and output on pipes.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const std::string& binary = HV_VT_PROGRAM);
  ~Program();
  void send(std::string_view text);  // written as is
  void send_line(const nlohmann::json& cmd) { send(cmd.dump() + "\n"); }
  void close_input();
  void close_output();
  // The next event line, or null after 20 s or at the end of the output.
  nlohmann::json next_event();
  // The next output line as written, without its line feed; empty on timeout or end.
  std::string next_line();
  // Waits for the exit; the exit code, or 128 + signal number.
  int wait_exit();
  std::string read_stderr();

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
};

}  // namespace hv::vt::testing
