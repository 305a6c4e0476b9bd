#include "plugin/service/src/dial.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>

namespace hv::plugin {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// A listener on 127.0.0.1 that the kernel completes connections to unaccepted.
struct DialListener {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(DialTest, LooksUpANameAndConnects) {
  DialListener l;
  const ServiceNet net;  // "localhost" is looked up, not mapped
  tcp::socket socket(l.io);
  std::optional<error_code> got;
  Dial dial(l.io, net);
  dial.start(socket, "localhost", l.port(), [&](error_code ec) { got = ec; });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!got && std::chrono::steady_clock::now() < deadline) l.io.run_one_for(100ms);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << got->message();
}

TEST(DialTest, ALookupGivenUpOnNeverCompletes) {
  // Cancelled, or dropped with its io_context still running afterwards: the
  // completion never runs and nothing touches the dial again.
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    for (int i = 0; i < 20; ++i) {
      DialListener l;
      const ServiceNet net;
      tcp::socket socket(l.io);
      bool called = false;
      auto dial = std::make_unique<Dial>(l.io, net);
      dial->start(socket, "localhost", l.port(), [&](error_code) { called = true; });
      if (drop) dial.reset();
      else dial->cancel();
      l.io.run_for(20ms);
      EXPECT_FALSE(called);
    }
  }
}

}  // namespace
}  // namespace hv::plugin
