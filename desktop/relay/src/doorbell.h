// Hands work to an io_context's own thread from any other thread without
// asio::post. A post wakes the loop's thread while it still holds the
// context's lock: a real-time loop thread woken onto the poster's core takes
// that core, blocks on the lock, and then waits for a poster of ordinary
// priority behind every other busy thread of the machine (milliseconds with
// every core busy). Here a poster pushes onto a lock-free stack and writes an
// eventfd, holding no lock; the loop's thread takes the stack whole.
#pragma once

#include <functional>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/handover_stack.h"

namespace hv::relay {

class Doorbell : public boost::asio::execution_context::service {
 public:
  using key_type = Doorbell;
  static inline boost::asio::execution_context::id id;

  // Made on the context it serves (an io_context) before its loop runs:
  // asio::use_service<Doorbell>(io). Its wait keeps that loop running.
  explicit Doorbell(boost::asio::execution_context& context);
  ~Doorbell() override;

  // Runs `task` on the loop's thread; tasks run in the order rung. [any]
  void ring(std::function<void()> task);

 private:
  void shutdown() override;
  void await_rings();

  HandoverStack<std::function<void()>> tasks_;
  int fd_ = -1;  // the eventfd; closed only by the destructor, so that a late ring never writes to another file
  boost::asio::posix::stream_descriptor rings_;
};

}  // namespace hv::relay
