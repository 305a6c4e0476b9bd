/*
 * Reads a TCP socket so that each read bringing data also records when the kernel received it. The
 * constructor turns the kernel's stamps on, receive makes one attempt without blocking, and
 * media_us_of converts the stamp. A false result sends the header's read loop back to waiting for
 * readability.
 */
#include "testing/relay/src/stamped_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/media_clock.h"

namespace hv::testing {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A wall-clock time from the kernel, moved onto the media clock by its age.
uint64_t media_us_of(const timespec& ts) {
  const auto wall = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
  const auto age = SystemClock::instance().wall_now() - wall;
  const uint64_t now = media_clock_us();
  const auto age_us = std::chrono::duration_cast<std::chrono::microseconds>(age).count();
  // A stamp 3000 us old at media time 1000000 gives 997000. A wall clock set back can make the age
  // negative, which counts as now; an age beyond the media clock gives 0 instead of wrapping.
  if (age_us <= 0) return now;
  return now > uint64_t(age_us) ? now - uint64_t(age_us) : 0;
}

}  // namespace

StampedSocket::StampedSocket(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  const int on = 1;
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

bool StampedSocket::receive(asio::mutable_buffer buffer, error_code& ec, size_t& n) {
  n = 0;
  ec = {};
  // Without this, recvmsg would return 0 for an empty buffer and the read would pass for end of
  // stream.
  if (buffer.size() == 0) return true;
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do {
    r = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    ec = error_code(errno, asio::error::get_system_category());
    return true;
  }
  if (r == 0) {
    ec = asio::error::eof;
    return true;
  }
  last_receive_us_ = media_clock_us();  // in case the kernel gave no time
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      last_receive_us_ = media_us_of(ts);
    }
  }
  n = size_t(r);
  return true;
}

}  // namespace hv::testing
