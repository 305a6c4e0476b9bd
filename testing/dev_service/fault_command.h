// The faults hv-dev-service's control socket takes, one line each:
//   silent S           the relay stops reading for S seconds (no pongs either)
//   close C [CONN]     a close frame with code C (0: none) to every open
//                      connection, or to connection CONN
//   move               a relay move: "move", then close 4012, to all
//   tcp-close [CONN]   the TCP connection closed without a close frame
//   black-hole S       for S seconds nothing is read or written, new
//                      connections get no TLS answer
//   quic-drop S        the QUIC side drops every datagram for S seconds
//   quic-gone S        the QUIC side sends nothing at all for S seconds
//   members            lists the open connections
// Seconds are a decimal with up to three places, at most 3600.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::testing {

struct FaultCommand {
  enum class Kind { kSilent, kClose, kMove, kTcpClose, kBlackHole, kQuicDrop, kQuicGone, kMembers };
  Kind kind = Kind::kMembers;
  std::chrono::milliseconds length{0};  // the timed faults'
  uint16_t code = 0;                    // close
  std::optional<size_t> conn;           // close, tcp-close: one connection; none: all
  bool operator==(const FaultCommand&) const = default;
};

// One line (without its line feed); the error names what is wrong with it.
Result<FaultCommand, std::string> fault_command_parse(std::string_view line);

}  // namespace hv::testing
