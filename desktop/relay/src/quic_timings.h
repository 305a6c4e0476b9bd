// The time limits and waits of the QUIC media path. The program uses the
// defaults; integration tests shorten them.
#pragma once

#include <chrono>

namespace hv::relay {

struct QuicTimings {
  std::chrono::milliseconds resolve{3000};
  std::chrono::milliseconds handshake{2500};
  std::chrono::milliseconds hello{3000};
  // Waits after a failed attempt: the first, the second, and every later one.
  std::chrono::milliseconds retry_first{15000};
  std::chrono::milliseconds retry_second{30000};
  std::chrono::milliseconds retry_later{60000};
  std::chrono::milliseconds after_loss{2000};  // after a path that was up is lost
  std::chrono::milliseconds silence{2500};     // no datagram for this long loses the path
  std::chrono::milliseconds watchdog_tick{250};
};

}  // namespace hv::relay
