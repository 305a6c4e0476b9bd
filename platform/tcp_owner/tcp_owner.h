// Which user owns a TCP socket on this machine, asked of the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG), which any process may use. A loopback
// port says nothing of who listens on it: another user may bind a port the
// moment its last owner lets it go. IPv4 only. [any] thread; each call is
// one request the kernel answers at once.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace hv::platform {

// The owner of the listening socket that a new connection to `address` would
// reach (an IPv6 socket that takes IPv4 too included); none when nothing
// listens there or the kernel cannot tell.
std::optional<uid_t> tcp_listener_owner(const sockaddr_in& address);

// The owner of the socket at the other end of the connected IPv4 socket
// `fd`, as the kernel finds it by the connection's addresses; none when that
// socket is gone or the kernel cannot tell.
std::optional<uid_t> tcp_peer_owner(int fd);

}  // namespace hv::platform
