// Service replies as the plug-in reads them (pairing, session list, session
// token), with any status: no crash or exception, and every cut limit holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "plugin/service/src/service_calls.h"
#include "plugin/service/session_link.h"
#include "plugin/service/src/reply_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  if (size < 1) return 0;
  static constexpr int32_t kStatuses[] = {200, 401, 403, 410, 426, 428, 429, 500};
  // The first byte picks the status and the rest is the body, so a single input sends the same
  // reply through all four readers. A first byte of 10 gives index 2, status 403.
  const int32_t status = kStatuses[data[0] % 8];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const PairStartResult start = pairStartFromReply(status, body, "https://hv.test", "hv.test");
  // Checked without looking at the status: even a refused or unreadable reply must leave an
  // interval and a lifetime that a caller can add to its clock.
  if (start.userCode.size() > 16 || start.interval < 1 || start.interval > 30 || start.expiresIn < 30 ||
      start.expiresIn > 3600 || !hv::utf8_valid(start.userCode)) {
    std::abort();
  }
  const PairPollResult poll = pairPollFromReply(status, body, "hv.test");
  // Only an approval promises a token, so the other states are not tested for one.
  if (poll.state == PairPollState::approved && poll.deviceToken.empty()) std::abort();
  const SessionList list = sessionsFromReply(status, body, "hv.test");
  if (list.sessions.size() > 50) std::abort();
  for (const SessionEntry& e : list.sessions) {
    if (!isValidSessionId(e.sid) || e.title.size() > 120 || e.ownerName.size() > 120 || e.ownerHandle.size() > 60 ||
        e.members < 0 || e.members > 999 || e.role.empty()) {
      std::abort();
    }
  }
  const JoinResult join = joinFromReply(status, body, "AbCdEfGhIjKlMnOpQrStUv", "hv.test");
  // A join may succeed only on status 200 with both a token and a relay.
  if (join.ok && (join.token.empty() || join.relay.empty() || status != 200)) std::abort();
  return 0;
}
