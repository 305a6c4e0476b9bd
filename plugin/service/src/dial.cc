#include "base/mutex.h"
#include "plugin/service/src/dial.h"

#include <netdb.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <thread>
#include <vector>

namespace hv::plugin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Shared with a lookup thread that may outlive the dial.
struct Dial::Lookup {
  Mutex mu;
  std::function<void(std::vector<tcp::endpoint>)> done;  // cleared when no longer wanted
};

void Dial::start(tcp::socket& socket, const std::string& host, uint16_t port, Done done) {
  done_ = std::move(done);
  if (const auto it = net_.loopbackPorts.find(host); it != net_.loopbackPorts.end()) {
    asio::post(io_, [this, &socket, wanted = wanted_, port = it->second] {
      if (*wanted) connect(socket, {tcp::endpoint(asio::ip::address_v4::loopback(), port)});
    });
    return;
  }
  lookup_ = std::make_shared<Lookup>();
  lookup_->done = [this, &socket, wanted = wanted_](std::vector<tcp::endpoint> endpoints) {
    asio::post(io_, [this, &socket, wanted, endpoints = std::move(endpoints)] {
      if (!*wanted) return;
      if (endpoints.empty()) return done_(asio::error::host_not_found);
      connect(socket, endpoints);
    });
  };
  std::thread([l = lookup_, host, port = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<tcp::endpoint> endpoints;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
      for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
          tcp::endpoint ep;
          std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
          endpoints.push_back(ep);
        }
      }
      freeaddrinfo(found);
    }
    MutexLock lock(l->mu);
    if (l->done) l->done(std::move(endpoints));
  }).detach();
}

void Dial::connect(tcp::socket& socket, const std::vector<tcp::endpoint>& to) {
  asio::async_connect(socket, to, [this, &socket, wanted = wanted_](error_code ec, const tcp::endpoint&) {
    if (!*wanted) return;
    if (!ec) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
    }
    done_(ec);
  });
}

void Dial::cancel() {
  *wanted_ = false;
  if (lookup_) {
    MutexLock lock(lookup_->mu);
    lookup_->done = nullptr;
  }
}

}  // namespace hv::plugin
