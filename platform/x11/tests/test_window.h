// A test window (hv-test-window) in its own process, for the X11 tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/desktop/child_process.h"

namespace hv::platform::testing {

// A test window in its own process; closed (its input ends) with the object.
class TestWindow {
 public:
  TestWindow(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), HV_TEST_WINDOW);
    pid_ = hv::testing::start_child(args, {{"DISPLAY", display}}, &in_, &out_);
    // "ready <id>" once the window is mapped.
    std::string line;
    pollfd p{out_, POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (line.starts_with("ready ")) id_ = std::stoll(line.substr(6));
  }
  ~TestWindow() { close_now(); }
  void close_now() {
    if (pid_ <= 0) return;
    ::close(in_);
    hv::testing::wait_child(pid_, out_);
    pid_ = -1;
  }
  int64_t id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int64_t id_ = 0;
};

}  // namespace hv::platform::testing
