#include "platform/webview/gtk/src/channel_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/webview/gtk/src/channel_waker.h"

namespace hv::platform::gtk {

std::shared_ptr<ChannelWake> ChannelWake::create(uint32_t id, std::weak_ptr<ChannelWaker> waker,
                                                 std::string* error) {
  // Made here rather than taken from the web process, which the shell trusts less.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  return std::shared_ptr<ChannelWake>(new ChannelWake(id, fd, std::move(waker)));
}

ChannelWake::~ChannelWake() { ::close(fd_); }

void ChannelWake::signal() const {
  if (std::shared_ptr<ChannelWaker> waker = waker_.lock())
    waker->wake(shared_from_this());
  else
    write();
}

void ChannelWake::write() const {
  const uint64_t one = 1;
  // EAGAIN: the counter is full, and a wake pending already.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace hv::platform::gtk
