// Dial: opens a TCP connection to a host and port for the plug-in's sockets.
// Hosts in the network environment's loopback map go to 127.0.0.1; others
// are looked up with getaddrinfo, which cannot be cancelled, so the lookup
// runs on a detached thread that may outlive the dial and hands its answer
// over only while it is still wanted. The completion runs on the io_context's
// thread; cancel() (or the destructor) guarantees it never runs afterwards.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plugin/service/service_net.h"

namespace hv::plugin {

class Dial {
 public:
  using Done = std::function<void(boost::system::error_code)>;
  Dial(boost::asio::io_context& io, const ServiceNet& net) : io_(io), net_(net) {}
  ~Dial() { cancel(); }
  Dial(const Dial&) = delete;
  Dial& operator=(const Dial&) = delete;

  // Connects `socket` (which must outlive the dial) and sets TCP_NODELAY.
  void start(boost::asio::ip::tcp::socket& socket, const std::string& host, uint16_t port, Done done);
  void cancel();

 private:
  struct Lookup;
  void connect(boost::asio::ip::tcp::socket& socket, const std::vector<boost::asio::ip::tcp::endpoint>& to);

  boost::asio::io_context& io_;
  const ServiceNet& net_;
  std::shared_ptr<Lookup> lookup_;
  std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
  Done done_;
};

}  // namespace hv::plugin
