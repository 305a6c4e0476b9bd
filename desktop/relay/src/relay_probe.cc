/*
 * Measures how long a relay takes to reach by making a real connection and dropping it. It stops
 * after TCP, any proxy tunnel and TLS, so no WebSocket is opened and no token is sent. The work
 * runs on the runtime's loop and the result arrives through a future.
 */
#include "desktop/relay/relay_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

#include "desktop/relay/policy/url_policy.h"
#include "desktop/relay/src/async_sleep.h"
#include "desktop/relay/src/relay_dial.h"
#include "desktop/relay/src/runtime_impl.h"

namespace hv::relay {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr int64_t kMaxHandshakeMs = 60000;

}  // namespace

// Clamps to 0 to 60,000 ms: 75 s gives 60000, and a negative duration gives 0.
uint32_t probe_handshake_ms(Clock::Duration elapsed) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, kMaxHandshakeMs));
}

std::future<records::RelayProbe> relay_probe(RelayRuntime& runtime, std::string relay_id, std::string address,
                                             std::string proxy) {
  auto promise = std::make_shared<std::promise<records::RelayProbe>>();
  std::future<records::RelayProbe> result = promise->get_future();
  records::RelayProbe probe{std::move(relay_id), 0, false};
  auto url = url_policy_check(address, "wss", "ws", runtime.net().service_domain);
  if (!url) {
    // A refused address is answered at once with ok == false, without any dial.
    promise->set_value(std::move(probe));
    return result;
  }
  asio::co_spawn(
      runtime.impl().io,
      [&runtime, promise, probe = std::move(probe), url = std::move(*url),
       proxy = std::move(proxy)]() mutable -> asio::awaitable<void> {
        const Clock::TimePoint start = runtime.clock().now();
        // One deadline over the whole dial, on top of the limits of its steps. If it wins, the
        // dial is cancelled and the probe stays not ok with 0 ms.
        auto dialled = co_await (relay_dial(url, proxy, runtime.net(), runtime.timings()) ||
                                 async_sleep(runtime.timings().probe_deadline));
        if (dialled.index() == 0 && std::get<0>(dialled).ok()) {
          probe.ok = true;
          probe.handshake_ms = probe_handshake_ms(runtime.clock().now() - start);
        }
        // The connection closes as `dialled` goes.
        promise->set_value(std::move(probe));
      },
      [](std::exception_ptr) {});
  return result;
}

}  // namespace hv::relay
