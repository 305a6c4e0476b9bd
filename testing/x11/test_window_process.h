// A test window (hv-test-window) in its own process, for the X11 tests:
// started on a display, closed (its input ends) with the object, and the
// lines it prints about the input it gets read back in order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

class TestWindow {
 public:
  // Starts the test window program with `args` (see its usage) and waits
  // until it has mapped its window; id() is 0 when it did not come up.
  TestWindow(const std::string& display, std::vector<std::string> args);
  // Starts `program` in its place: a copy under another file name plays another application.
  TestWindow(const std::string& program, const std::string& display, std::vector<std::string> args);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void close_now();
  int64_t id() const { return id_; }
  pid_t pid() const { return pid_; }

  // The next line the window printed, waiting at most `timeout`; none when it printed nothing in time.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies `pred` (returned last) or none comes in
  // time (the vector then holds what came, and the test fails on its contents).
  std::vector<std::string> lines_until(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int64_t id_ = 0;
  std::string pending_;
};

// The path of the test window program.
std::string test_window_program();

}  // namespace hv::testing
