/*
 * Compares the reported socket owners with sockets whose users are known: this process's own and
 * those of a helper running as another user. One test looks listeners up by address, the other
 * asks for the far end of accepted connections.
 */
#include "platform/tcp_owner/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/desktop/child_process.h"
#include "testing/desktop/other_user_peer.h"

namespace hv::platform {
namespace {

using hv::testing::OtherUserPeer;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Closes its descriptor at the end of the scope. A copy would close the same number twice, so
// instances are passed by reference.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A listener of this process on 127.0.0.1 and its port.
uint16_t listen_here(const Fd& s) {
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(s.fd, 16), 0);
  // The bind asked for port 0, so the port the kernel chose is known only after this call
  // overwrites `a`.
  EXPECT_EQ(::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return ntohs(a.sin_port);
}

TEST(TcpOwnerTest, ListenersByTheirUsers) {
  OtherUserPeer other({"listen", "0"});
  HV_REQUIRE_OTHER_USER(other);
  // With equal users, the checks below could not tell one owner from the other.
  ASSERT_NE(OtherUserPeer::uid(), ::geteuid());
  const Fd ours{::socket(AF_INET, SOCK_STREAM, 0)};
  const uint16_t our_port = listen_here(ours);
  // A port nobody listens on any more.
  uint16_t free_port;
  {
    const Fd gone{::socket(AF_INET, SOCK_STREAM, 0)};
    // The listener closes at the end of this block, before the port is looked up.
    free_port = listen_here(gone);
  }
  EXPECT_EQ(tcp_listener_owner(loopback(our_port)), ::geteuid());
  EXPECT_EQ(tcp_listener_owner(loopback(other.port())), OtherUserPeer::uid());
  EXPECT_EQ(tcp_listener_owner(loopback(free_port)), std::nullopt);
}

TEST(TcpOwnerTest, PeersByTheirUsers) {
  const Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  const uint16_t port = listen_here(listener);
  OtherUserPeer other({"connect", std::to_string(port), "1"});
  HV_REQUIRE_OTHER_USER(other);
  // Accepted before this process connects its own client, so the connection taken here is the
  // helper's.
  const Fd theirs{::accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(theirs.fd, 0);
  EXPECT_EQ(tcp_peer_owner(theirs.fd), OtherUserPeer::uid());

  const Fd client{::socket(AF_INET, SOCK_STREAM, 0)};
  const sockaddr_in to = loopback(port);
  // Completes before the accept below because the kernel queues connections for a listening
  // socket.
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const Fd mine{::accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(mine.fd, 0);
  EXPECT_EQ(tcp_peer_owner(mine.fd), ::geteuid());
  // Not a connected IPv4 socket.
  const Fd unconnected{::socket(AF_INET, SOCK_STREAM, 0)};
  // An unconnected socket has no peer address and -1 has no address at all, so both end before the
  // kernel is asked for an owner.
  EXPECT_EQ(tcp_peer_owner(unconnected.fd), std::nullopt);
  EXPECT_EQ(tcp_peer_owner(-1), std::nullopt);
}

}  // namespace
}  // namespace hv::platform
