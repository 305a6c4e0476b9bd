/*
 * Opens a TCP connection in steps on one io_context: look the host up, poll until the answer is
 * there, connect. start() chooses between a mapped loopback port and a real lookup, and both paths
 * meet in connect(). Each handler holds its own reference to the wanted_ flag and checks it before
 * touching the Dial, so one still queued after cancel() or destruction does nothing. Lookups given
 * up on are shared by all dials, behind a mutex.
 */
#include "plugin/service/src/dial.h"

#include <netdb.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <list>
#include <vector>

#include "base/mutex.h"

namespace hv::plugin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kLookupPoll = std::chrono::milliseconds(5);

// One asynchronous lookup: the C library writes its answer into `request`
// until gai_error() stops saying EAI_INPROGRESS.
struct Dial::Lookup {
  Lookup(std::string h, std::string p) : host(std::move(h)), port(std::move(p)) {
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The request points into this object's own strings and hints, so a Lookup must stay at one
    // address until the C library is done with it.
    request.ar_name = host.c_str();
    request.ar_service = port.c_str();
    request.ar_request = &hints;
  }
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }

  const std::string host, port;
  addrinfo hints{};
  gaicb request{};
};

namespace {

// Lookups given up on while still running; each is freed once it has ended.
struct Abandoned {
  Mutex mu;
  std::list<std::unique_ptr<Dial::Lookup>> lookups GUARDED_BY(mu);
};
Abandoned& abandoned() {
  static auto* list = new Abandoned;  // lookups may still end after exit begins
  return *list;
}

void free_ended_lookups() {
  Abandoned& a = abandoned();
  MutexLock lock(a.mu);
  a.lookups.remove_if([](const std::unique_ptr<Dial::Lookup>& l) { return gai_error(&l->request) != EAI_INPROGRESS; });
}

}  // namespace

Dial::Dial(asio::io_context& io, const ServiceNet& net) : io_(io), net_(net), timer_(io) {}

Dial::~Dial() { cancel(); }

void Dial::start(tcp::socket& socket, const std::string& host, uint16_t port, Done done) {
  done_ = std::move(done);
  if (const auto it = net_.loopbackPorts.find(host); it != net_.loopbackPorts.end()) {
    // Posted instead of called, so `done` does not run inside start(). The map replaces the port
    // as well as the host.
    asio::post(io_, [this, &socket, wanted = wanted_, port = it->second] {
      if (*wanted) connect(socket, {tcp::endpoint(asio::ip::address_v4::loopback(), port)});
    });
    return;
  }
  free_ended_lookups();
  lookup_ = std::make_unique<Lookup>(host, std::to_string(port));
  gaicb* list[] = {&lookup_->request};
  // Nonzero means the lookup was not queued, so no answer will be written and the request can be
  // freed at once.
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    lookup_.reset();
    asio::post(io_, [this, wanted = wanted_] {
      if (*wanted) done_(asio::error::host_not_found);
    });
    return;
  }
  poll(socket);
}

void Dial::poll(tcp::socket& socket) {
  timer_.expires_after(kLookupPoll);
  timer_.async_wait([this, &socket, wanted = wanted_](error_code ec) {
    // A wait that had already ended when cancel() ran arrives without an error, so the flag is
    // checked as well.
    if (ec || !*wanted) return;
    const int state = gai_error(&lookup_->request);
    if (state == EAI_INPROGRESS) return poll(socket);
    std::vector<tcp::endpoint> endpoints;
    if (state == 0) {
      for (addrinfo* a = lookup_->request.ar_result; a != nullptr; a = a->ai_next) {
        // Only these two families fit the endpoint's storage that the copy below writes to.
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
          tcp::endpoint ep;
          std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
          endpoints.push_back(ep);
        }
      }
    }
    // The lookup has ended and its addresses are copied, so nothing refers to it any more.
    lookup_.reset();
    if (endpoints.empty()) return done_(asio::error::host_not_found);
    connect(socket, endpoints);
  });
}

void Dial::connect(tcp::socket& socket, const std::vector<tcp::endpoint>& to) {
  // Tries the endpoints in order until one connects; the error is that of the last attempt.
  asio::async_connect(socket, to, [this, &socket, wanted = wanted_](error_code ec, const tcp::endpoint&) {
    if (!*wanted) return;
    if (!ec) {
      error_code ignored;
      // A failure here is ignored, since the connection works without the option.
      socket.set_option(tcp::no_delay(true), ignored);
    }
    done_(ec);
  });
}

// Ends this Dial for good: nothing sets the flag back to true, so a later start() would never
// complete. The socket is not touched.
void Dial::cancel() {
  *wanted_ = false;
  timer_.cancel();
  if (!lookup_) return;
  if (gai_cancel(&lookup_->request) == EAI_NOTCANCELED) {
    // Still being answered into: kept until it ends.
    Abandoned& a = abandoned();
    MutexLock lock(a.mu);
    a.lookups.push_back(std::move(lookup_));
  }
  // Already null if the lookup was handed over above; otherwise it was cancelled or had finished,
  // so the library no longer writes into it.
  lookup_.reset();
}

}  // namespace hv::plugin
