#include "desktop/relay/src/doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/check.h"

namespace hv::relay {

namespace asio = boost::asio;

Doorbell::Doorbell(asio::execution_context& context)
    : asio::execution_context::service(context),
      fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      rings_(static_cast<asio::io_context&>(context)) {
  HV_CHECK(fd_ >= 0);
  // The descriptor only watches the eventfd; it never owns it.
  boost::system::error_code ec;
  rings_.assign(::dup(fd_), ec);
  HV_CHECK(!ec);
  await_rings();
}

Doorbell::~Doorbell() { ::close(fd_); }

void Doorbell::shutdown() {
  boost::system::error_code ignored;
  rings_.close(ignored);
  // What was rung and not run belongs to a loop that is going: dropped.
  tasks_.take_all([](std::function<void()>&) {});
}

void Doorbell::ring(std::function<void()> task) {
  // A stack that held tasks already has its wake-up on the way: the loop reads
  // the eventfd before it takes the stack.
  if (tasks_.push(std::move(task))) (void)::eventfd_write(fd_, 1);
}

void Doorbell::await_rings() {
  rings_.async_wait(asio::posix::descriptor_base::wait_read, [this](boost::system::error_code ec) {
    if (ec) return;
    eventfd_t count = 0;
    (void)::eventfd_read(fd_, &count);
    tasks_.take_all([](std::function<void()>& run) { run(); });
    await_rings();
  });
}

}  // namespace hv::relay
