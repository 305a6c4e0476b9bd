// The watch link's line reader over a socket that delivers the input in
// pieces and then closes: none may crash; every line is whole, without its
// line feed, and no longer than the reader's limit; the stream ends in -1.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "plugin/core/keys/e2e_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  // The first byte sets the piece size, so lines cross the pieces' edges.
  const size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  std::thread writer([&] {
    for (size_t at = 0; at < size; at += piece) {
      if (!sendAll(pair[1], std::string_view(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)))) {
        break;
      }
    }
    ::close(pair[1]);
  });
  std::atomic<bool> running{true};
  LineReader reader(pair[0], running, hv::SystemClock::instance());
  std::string line;
  size_t taken = 0;
  int got;
  while ((got = reader.readLine(1000, line)) == 1) {
    if (line.find('\n') != std::string::npos || line.size() > LineReader::kMaxLine) std::abort();
    taken += line.size() + 1;
  }
  writer.join();
  ::close(pair[0]);
  if (got != -1 || taken > size) std::abort();
  return 0;
}
