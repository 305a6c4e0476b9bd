/*
 * Lets tests drive the engine in two ways, inside the test process or as a child program over
 * pipes. In process, the output callback parses each line into a list under one mutex and wakes
 * the waiting test; the clock gate uses the same mutex and condition variable to hold worker
 * threads at their clock reads. For the child, output is buffered and cut into lines, and the
 * destructor kills and reaps a process that was not waited for.
 */
#include "voice-translate/tests/vt_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/str_cat.h"

extern char** environ;

namespace hv::vt::testing {

std::string models_dir() { return HV_VT_MODELS_DIR; }
std::string pack_dir() { return str_cat({models_dir(), "/pack"}); }
std::string runtime_path() { return HV_ORT_LIBRARY; }

nlohmann::json pack_files(const std::string& pack) {
  auto text = read_file(pack + "/files.json", 1 << 20);
  if (!text) throw std::runtime_error("test models missing: " + pack + "/files.json");
  return nlohmann::json::parse(*text);
}

nlohmann::json load_command(const std::string& pack, const nlohmann::json& extra, const nlohmann::json& id) {
  nlohmann::json cmd = {{"cmd", "load"}, {"id", id}, {"files", pack_files(pack)}};
  // Merged last, so a key in extra replaces the default one, "files" included.
  cmd.update(extra);
  return cmd;
}

std::string pcm_base64(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    // The cast to unsigned comes before the shift, so the sign is not dragged in: -2 is FFFE and
    // gives FE, then FF.
    bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return base64_encode(bytes);
}

EngineHarness::EngineHarness(const std::string& pack, int threads, const std::string& runtime)
    : main_(std::this_thread::get_id()) {
  Engine::Options options{.args = {.pack = pack, .threads = threads}, .runtime_path = runtime};
  // Built in the body, when the lock, event list and clock that the engine's threads use already
  // exist.
  engine_ = std::make_unique<Engine>(
      std::move(options),
      [this](std::string_view line) {
        std::unique_lock<std::mutex> lock(mu_);
        events_.push_back(nlohmann::json::parse(line));
        cv_.notify_all();
      },
      clock_);
}

Clock::TimePoint EngineHarness::GateClock::now() const {
  // The thread that built the harness is let through, since it is the one that must go on to open
  // the gate.
  if (std::this_thread::get_id() != h_.main_) {
    std::unique_lock<std::mutex> lock(h_.mu_);
    h_.cv_.wait(lock, [&] { return !h_.gate_closed_; });
  }
  return SystemClock::instance().now();
}

EngineHarness::~EngineHarness() {
  // Must come first: a worker still held in now() could not finish while the engine shuts down.
  open_gate();
  engine_.reset();
}

// Long enough for a model load under the sanitizers on a busy machine; a wait
// that succeeds returns as soon as the line arrives.
constexpr auto kOutputWait = std::chrono::seconds(120);

std::vector<nlohmann::json> EngineHarness::wait_events(size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  // A timeout is not reported; the caller gets whatever arrived and has to check the count.
  cv_.wait_for(lock, kOutputWait, [&] { return events_.size() >= n; });
  return events_;
}

std::vector<nlohmann::json> EngineHarness::exchange(const nlohmann::json& cmd) {
  send(cmd);
  // Events left from earlier commands satisfy this wait at once, so take them before calling.
  wait_events(1);
  return take();
}

std::vector<nlohmann::json> EngineHarness::take() {
  std::unique_lock<std::mutex> lock(mu_);
  return std::exchange(events_, {});
}

void EngineHarness::close_gate() {
  std::unique_lock<std::mutex> lock(mu_);
  gate_closed_ = true;
}

void EngineHarness::open_gate() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    gate_closed_ = false;
  }
  cv_.notify_all();
}

Program::Program(std::vector<std::string> args, const std::string& binary) {
  int in[2], out[2], err[2];
  // Close-on-exec leaves the child only the three duplicated ends. If it inherited the write end
  // of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must stay alive and unchanged until the spawn.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("spawn " + binary);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies; keeping the write ends open here would hide the end of its
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  signal(SIGPIPE, SIG_IGN);  // the test writes into pipes the program may have closed
}

Program::~Program() {
  close_input();
  close_output();
  if (err_ >= 0) close(err_);
  // wait_exit sets pid_ to -1 after reaping, so a number the system may have given to another
  // process is not killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Program::send(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(in_, text.data(), text.size());
    // A program that closed its input ends the loop quietly; the rest of the text is dropped.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Program::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Program::close_output() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

nlohmann::json Program::next_event() {
  std::string line = next_line();
  if (line.empty()) return nullptr;
  return nlohmann::json::parse(line);
}

std::string Program::next_line() {
  // One deadline covers the whole line, however many reads it takes. Bytes after the line feed
  // stay in buffer_ for the next call, and a last line without one is not returned.
  const auto deadline = std::chrono::steady_clock::now() + kOutputWait;
  while (true) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof(buf));
    if (n <= 0) return {};
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

int Program::wait_exit() {
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  // A program killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Program::read_stderr() {
  // Reads to the end of the pipe, so it blocks until the program closes its error output, at the
  // latest when it exits.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(err_, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace hv::vt::testing
