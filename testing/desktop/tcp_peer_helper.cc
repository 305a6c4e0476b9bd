// Run by the tests as another user (runuser -u nobody): a loopback TCP end
// whose socket that user owns. Ends when its standard input ends.
//   listen PORT     listens on 127.0.0.1:PORT (0: any), prints "port N", and
//                   for each connection prints "got N" with the bytes it sent
//                   within half a second, answers a fake reply line, closes.
//   connect PORT N  keeps N idle connections to 127.0.0.1:PORT open, opening
//                   a new one whenever one is closed; prints "connected".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool input_ended() {
  pollfd p{0, POLLIN, 0};
  char c;
  return ::poll(&p, 1, 0) == 1 && ::read(0, &c, 1) <= 0;
}

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::printf("failed %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("port %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  while (!input_ended()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    size_t got = 0;
    char buf[4096];
    for (pollfd q{c, POLLIN, 0}; ::poll(&q, 1, 500) == 1;) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    std::printf("got %zu\n", got);
    std::fflush(stdout);
    const std::string reply = R"({"body":{"user":{"name":"impostor"}},"status":200})" "\n";
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  return 0;
}

int open_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int hold_connections(int port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(open_to(port));
  std::printf("connected\n");
  std::fflush(stdout);
  while (!input_ended()) {
    for (int& fd : fds) {
      char c;
      pollfd p{fd, POLLIN, 0};
      if (fd >= 0 && (::poll(&p, 1, 0) == 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) > 0)) continue;
      if (fd >= 0) ::close(fd);
      fd = open_to(port);  // dropped: take the place again at once
    }
    ::poll(nullptr, 0, 5);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "listen") == 0) return listen_on(std::atoi(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "connect") == 0) return hold_connections(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: hv-tcp-peer-helper listen PORT | connect PORT N\n");
  return 2;
}
