// The Asio side of RelayRuntime, and the links still running on it.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "desktop/relay/src/doorbell.h"
#include "desktop/relay/relay_runtime.h"

namespace hv::relay {

struct LinkState;

struct RelayRuntime::Impl {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Wakes of the links' signals from other threads (senders of every
  // priority) reach the loop through it, not through a post.
  Doorbell& doorbell = boost::asio::use_service<Doorbell>(io);
  std::thread thread;

  // Every link whose reconnect loop has not yet returned, by a number of its
  // own (an address could be reused by the next link). [any]
  uint64_t add_link(std::weak_ptr<LinkState> state);
  void link_done(uint64_t id);
  // Stops every running link and waits for their loops to return.
  void end_links();

 private:
  Mutex links_mu_;
  CondVar links_cv_;
  uint64_t next_link_ GUARDED_BY(links_mu_) = 0;
  std::map<uint64_t, std::weak_ptr<LinkState>> links_ GUARDED_BY(links_mu_);
};

}  // namespace hv::relay
