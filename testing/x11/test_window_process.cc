/*
 * Runs the window program as a child process and talks to it through its standard input and
 * output. Construction blocks until the first output line or its time limit; after that next_line
 * cuts complete lines out of a buffer filled by poll and read, and lines_until repeats this under
 * one deadline. pid_ marks whether a child is held: once close_now has set it to -1, only lines
 * already buffered can be read.
 */
#include "testing/x11/test_window_process.h"

#include <poll.h>
#include <unistd.h>

#include "testing/desktop/child_process.h"

namespace hv::testing {

std::string test_window_program() { return HV_TEST_WINDOW; }

TestWindow::TestWindow(const std::string& display, std::vector<std::string> args)
    : TestWindow(test_window_program(), display, std::move(args)) {}

TestWindow::TestWindow(const std::string& program, const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  pid_ = start_child(args, {{"DISPLAY", display}}, &in_, &out_);
  if (pid_ <= 0) return;
  // "ready <id>" once the window is mapped.
  const std::optional<std::string> ready = next_line(std::chrono::seconds(10));
  if (ready && ready->starts_with("ready ")) id_ = std::stoll(ready->substr(6));
}

TestWindow::~TestWindow() { close_now(); }

void TestWindow::close_now() {
  // Returns on a second close, such as the destructor's after an explicit one.
  if (pid_ <= 0) return;
  ::close(in_);
  wait_child(pid_, out_);
  pid_ = -1;
}

std::optional<std::string> TestWindow::next_line(std::chrono::milliseconds timeout) {
  const auto bound = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come before the clock, so a second line from one read is returned even when
    // no time is left.
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
    if (pid_ <= 0 || left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) != 1) return std::nullopt;
    char buf[512];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, size_t(n));
  }
}

std::vector<std::string> TestWindow::lines_until(const std::function<bool(const std::string&)>& pred,
                                                 std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  const auto bound = std::chrono::steady_clock::now() + timeout;
  while (auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             bound - std::chrono::steady_clock::now()))) {
    lines.push_back(*line);
    if (pred(lines.back())) break;
  }
  return lines;
}

}  // namespace hv::testing
