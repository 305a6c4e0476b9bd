// Which of the descriptors a plug-in asked its host to watch are readable
// now (a poll without waiting), as a host's event loop finds them.
#pragma once

#include <poll.h>

#include <vector>

namespace hv::testing {

inline std::vector<int> readable_now(const std::vector<int>& fds) {
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  std::vector<int> ready;
  if (polls.empty() || ::poll(polls.data(), polls.size(), 0) <= 0) return ready;
  for (const pollfd& p : polls) {
    if (p.revents != 0) ready.push_back(p.fd);
  }
  return ready;
}

}  // namespace hv::testing
