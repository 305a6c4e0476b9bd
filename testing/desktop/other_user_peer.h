// A loopback TCP end owned by another local user ("nobody", through
// runuser, which needs root): what a hostile user on the same machine can
// do. The helper's modes are in tcp_peer_helper.cc. Where it cannot start,
// a test fails under CI and skips elsewhere (HV_REQUIRE_OTHER_USER).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

class OtherUserPeer {
 public:
  // Starts the helper with `args` ({"listen", "0"}, {"connect", "4242", "12"})
  // and waits for its first line.
  explicit OtherUserPeer(const std::vector<std::string>& args);
  ~OtherUserPeer();  // ends the helper (its input closes) and waits for it
  OtherUserPeer(const OtherUserPeer&) = delete;
  OtherUserPeer& operator=(const OtherUserPeer&) = delete;

  // Whether the helper runs as the other user; else why not.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // The port of "listen" (from its "port N" line).
  uint16_t port() const { return port_; }
  // The helper's next line without its newline, waiting at most `timeout`.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  // The user the helper runs as.
  static uid_t uid();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffered_;
  bool started_ = false;
  std::string why_;
  uint16_t port_ = 0;
};

}  // namespace hv::testing

#define HV_REQUIRE_OTHER_USER(peer)                                                      \
  do {                                                                                   \
    if (!(peer).started()) {                                                             \
      if (::hv::testing::under_ci()) FAIL() << "no other user's peer: " << (peer).why(); \
      GTEST_SKIP() << "no other user's peer: " << (peer).why();                          \
    }                                                                                    \
  } while (false)
