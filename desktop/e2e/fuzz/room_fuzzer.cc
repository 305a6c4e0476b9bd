// A joined room of two members takes control messages (first byte even) or
// application messages (odd) from the relay: never a crash, and nothing
// escapes the room's containment.
#include <cstdlib>
#include <optional>

#include "desktop/e2e/control.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/e2e/room.h"
#include "testing/e2e/test_signer.h"

namespace {

using namespace hv::e2e;

struct Joined {
  std::optional<E2eRoom> a, b;
};

// a creates the group, b joins it by external commit, both apply the echo.
void join(Joined& j) {
  static const hv::testing::TestSigner signer;
  static const auto da = hv::testing::test_device(1, 1), db = hv::testing::test_device(2, 2);
  auto make = [&](const hv::testing::TestDevice& d) {
    RoomConfig c{.sid = "S1", .own_uid = d.uid, .own_did = d.did, .keys = signer.site_keys(), .room_cap = 4,
                 .random = &hv::SystemRandom::instance()};
    auto room = room_new(c, d.key, signer.ticket(d));
    if (!room) std::abort();
    return std::move(*room);
  };
  j.a.emplace(make(da));
  j.b.emplace(make(db));
  const Instant now{};
  (void)room_start_group(*j.a, now);
  auto info = room_export_group_info(j.a->mls);
  auto commit = room_check_group_info(j.b->mls, *info, hv::SystemRandom::instance());
  if (!commit) std::abort();
  const hv::Bytes echo = control_encode(kOpHandshake, 0, *commit);
  (void)room_control_in(*j.a, echo, now);
  (void)room_control_in(*j.b, echo, now);
  if (!j.b->mls.group) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Joined joined;
  if (!joined.b || !joined.b->mls.group) join(joined);
  if (size == 0) return 0;
  const hv::ByteSpan in(data + 1, size - 1);
  const Instant now{};
  if (data[0] % 2 == 0) {
    (void)room_control_in(*joined.b, in, now);
  } else {
    (void)room_app_in(*joined.b, in, now);
  }
  if (e2e_peer_input_counter() != 0) std::abort();
  return 0;
}
