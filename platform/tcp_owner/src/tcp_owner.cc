#include "platform/tcp_owner/tcp_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace hv::platform {
namespace {

// TCP states of a socket that has a user behind it: request sockets
// (SYN_RECV, NEW_SYN_RECV) and time-wait ones are reported with user 0.
constexpr uint8_t kTimeWait = 6, kSynRecv = 3, kNewSynRecv = 12;

// The socket whose own address is `src` and whose peer is `dst` (0.0.0.0:0
// for a listener), as the kernel's lookup for an arriving packet finds it.
std::optional<uid_t> owner_of(const sockaddr_in& src, const sockaddr_in& dst) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = src.sin_port;
  ask.request.id.idiag_dport = dst.sin_port;
  ask.request.id.idiag_src[0] = src.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = dst.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  // The kernel answers while it takes the request: the reply is queued when
  // sendto returns, so the read never waits.
  char reply[8192];
  if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      ssize_t(sizeof ask)) {
    const ssize_t n = ::recv(nl, reply, sizeof reply, MSG_DONTWAIT);
    const size_t len = n > 0 ? size_t(n) : 0;
    // Each message copied out before it is read: the kernel's lengths are checked, never trusted.
    for (size_t pos = 0; len - pos >= sizeof(nlmsghdr);) {
      nlmsghdr h;
      std::memcpy(&h, reply + pos, sizeof h);
      if (h.nlmsg_len < sizeof h || h.nlmsg_len > len - pos) break;
      if (h.nlmsg_seq == ask.header.nlmsg_seq && h.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        inet_diag_msg msg;
        std::memcpy(&msg, reply + pos + NLMSG_HDRLEN, sizeof msg);
        // Only the socket asked for, in a state that has a user behind it.
        const bool same_port = msg.id.idiag_sport == src.sin_port;
        const bool same_address = msg.idiag_family != AF_INET || msg.id.idiag_src[0] == src.sin_addr.s_addr ||
                                  msg.id.idiag_src[0] == INADDR_ANY;
        const bool has_user = msg.idiag_state != kTimeWait && msg.idiag_state != kSynRecv &&
                              msg.idiag_state != kNewSynRecv;
        if (same_port && same_address && has_user) {
          owner = msg.idiag_uid;
          break;
        }
      }
      pos += NLMSG_ALIGN(h.nlmsg_len);
      if (pos > len) break;
    }
  }
  ::close(nl);
  return owner;
}

}  // namespace

std::optional<uid_t> tcp_listener_owner(const sockaddr_in& address) {
  sockaddr_in nobody{};
  nobody.sin_family = AF_INET;
  return owner_of(address, nobody);
}

std::optional<uid_t> tcp_peer_owner(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return owner_of(peer, local);
}

}  // namespace hv::platform
