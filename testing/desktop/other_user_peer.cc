/*
 * Starts a helper program as another user and talks to it through its standard input and output.
 * The constructor takes the helper's first line as the verdict: a failure text goes to why_,
 * anything else counts as started. That line and later ones come through next_line(), which keeps
 * unread bytes in buffered_ between calls.
 */
#include "testing/desktop/other_user_peer.h"

#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/desktop/child_process.h"

namespace hv::testing {

uid_t OtherUserPeer::uid() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

OtherUserPeer::OtherUserPeer(const std::vector<std::string>& args) {
  if (::geteuid() != 0) {
    why_ = "runuser needs root";
    return;
  }
  std::vector<std::string> argv = {"runuser", "-u", "nobody", "--", HV_TCP_PEER_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = start_child(argv, {}, &stdin_, &stdout_);
  if (pid_ < 0) {
    why_ = "cannot start runuser";
    return;
  }
  const auto first = next_line(std::chrono::seconds(10));
  if (!first || first->starts_with("failed")) {
    why_ = first ? *first : "the helper printed nothing";
    return;
  }
  // "port 4242" gives 4242; a first line such as "connected" leaves port_ at 0.
  if (first->starts_with("port ")) port_ = static_cast<uint16_t>(std::stoi(first->substr(5)));
  started_ = true;
}

OtherUserPeer::~OtherUserPeer() {
  // The helper runs until its input ends, so the close has to precede the wait.
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ > 0) (void)wait_child(pid_, stdout_);
}

std::optional<std::string> OtherUserPeer::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines or part of one; the remainder stays buffered for the next
    // call.
    if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
    pollfd p{stdout_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(stdout_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace hv::testing
