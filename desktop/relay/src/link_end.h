// LinkEnd: how one connection attempt ended, for the reconnect loop: a retry
// with a reason text ("up:" first once the relay had welcomed the attempt),
// or the end of the link.
#pragma once

#include <string>

#include "desktop/relay/src/link_events.h"

namespace hv::relay {

struct LinkEnd {
  bool retry = true;
  std::string reason;  // retry only
  EndReason end;       // end only

  static LinkEnd retry_with(std::string r) { return {true, std::move(r), {}}; }
  static LinkEnd end_with(EndReason e) { return {false, {}, std::move(e)}; }
  bool operator==(const LinkEnd&) const = default;
};

// The result for a relay's close code (0 = a close frame without a code).
// `welcomed` adds "up:" to the reasons that carry it.
LinkEnd link_end_for_close(uint16_t code, bool welcomed);
// The result of an upgrade the relay refused with an HTTP status.
LinkEnd link_end_for_http_status(unsigned status);
// The reason with "up:" in front when the attempt was welcomed.
std::string up_reason(bool welcomed, std::string reason);

}  // namespace hv::relay
