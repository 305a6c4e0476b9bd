// XvfbServer: a private X server without a screen for tests, on the first
// free display number, with its keyboard ready for XTest. Stopped (and
// waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace hv::testing {

class XvfbServer {
 public:
  // `screen`: width x height x depth of its one screen.
  explicit XvfbServer(const std::string& screen = "320x240x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N", or empty when the server did not start (error() says why).
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace hv::testing
