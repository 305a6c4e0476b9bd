// Dial: opens a TCP connection to a host and port for the plug-in's sockets.
// Hosts in the network environment's loopback map go to 127.0.0.1; others
// are looked up by the C library's asynchronous lookup, which starts no
// thread of ours: the io_context looks at it every few milliseconds. A lookup
// cancel() cannot stop is left to end by itself in memory the dial no longer
// owns, freed by a later dial. The completion runs on the io_context's
// thread; cancel() (or the destructor) guarantees it never runs afterwards.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/service/service_net.h"

namespace hv::plugin {

class Dial {
 public:
  using Done = std::function<void(boost::system::error_code)>;
  // One lookup in flight (dial.cc's own).
  struct Lookup;

  Dial(boost::asio::io_context& io, const ServiceNet& net);
  ~Dial();
  Dial(const Dial&) = delete;
  Dial& operator=(const Dial&) = delete;

  // Connects `socket` (which must outlive the dial) and sets TCP_NODELAY.
  void start(boost::asio::ip::tcp::socket& socket, const std::string& host, uint16_t port, Done done);
  void cancel();

 private:
  void connect(boost::asio::ip::tcp::socket& socket, const std::vector<boost::asio::ip::tcp::endpoint>& to);

  void poll(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context& io_;
  const ServiceNet& net_;
  std::unique_ptr<Lookup> lookup_;
  boost::asio::steady_timer timer_;  // looks at the lookup
  std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
  Done done_;
};

}  // namespace hv::plugin
