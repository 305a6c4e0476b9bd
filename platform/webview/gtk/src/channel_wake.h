// The wake of one web process's extension: an eventfd the shell makes when
// the extension asks for the ring, hands a copy of to it, and writes when a
// large message for one of that process's page's channels starts into the
// ring, so that the page takes it out without waiting for its descriptor in
// the stream. The shell only ever writes the eventfd, never blocking: a
// counter too full for one more already means a wake is pending. [any]
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hv::platform::gtk {

class ChannelWaker;

class ChannelWake : public std::enable_shared_from_this<ChannelWake> {
 public:
  // A new wake known to pages as `id`, written by `waker`'s thread while it
  // lives (then at once); or the reason there is none.
  static std::shared_ptr<ChannelWake> create(uint32_t id, std::weak_ptr<ChannelWaker> waker, std::string* error);
  ~ChannelWake();
  ChannelWake(const ChannelWake&) = delete;
  ChannelWake& operator=(const ChannelWake&) = delete;

  uint32_t id() const { return id_; }
  // The eventfd, for handing to the web process (the wake keeps it).
  int fd() const { return fd_; }
  // Has the extension woken soon, from the waker's thread. Never blocks.
  void signal() const;
  // Writes the eventfd now. [the waker's thread]
  void write() const;

 private:
  ChannelWake(uint32_t id, int fd, std::weak_ptr<ChannelWaker> waker)
      : id_(id), fd_(fd), waker_(std::move(waker)) {}

  const uint32_t id_;
  const int fd_;
  // Weak: the waker's thread holds wakes while it writes them, and must never
  // hold the last reference to itself.
  const std::weak_ptr<ChannelWaker> waker_;
};

}  // namespace hv::platform::gtk
