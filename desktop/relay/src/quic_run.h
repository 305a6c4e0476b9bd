// The QUIC media path of one WebSocket connection: quic_run sets the path
// up, proves it with the hello line, runs the datagram pump on it and, when
// it fails or is lost, tries again on a fixed schedule or gives up for good.
// Coroutines of the relay run time; each may be abandoned at any await, and
// the path is then closed by its guard.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/mutex.h"
#include "desktop/relay/policy/quic_readers.h"
#include "desktop/relay/quic_conn.h"
#include "desktop/relay/relay.h"

namespace hv::relay {

inline constexpr size_t kQuicMinDatagramLen = 1150;

// The wait before the next attempt after `failures` failed ones in a row
// (a lost path starts the count again).
std::chrono::milliseconds quic_retry_wait(uint32_t failures, const QuicTimings& timings);

// A sleep that a notification of `wake` ends early; true when woken.
boost::asio::awaitable<bool> sleep_or_wake(Clock::Duration d, WakeSignal& wake);

// The hello line: {"cid":...,"token":...,"v":1} and a line feed. Holds the token.
std::string quic_hello_line(std::string_view token, std::string_view cid);

// Sends the hello on a new stream and reads the reply line as
// quic_hello_take keeps it. The reply bytes, or the stream's error text.
boost::asio::awaitable<Result<Bytes, std::string>> quic_hello(QuicConn& conn, std::string_view token,
                                                              std::string_view cid);

// Reads `enabled` for the task. The kicks given before the read bring no
// news it lacks, so they are forgotten: only a later one cuts a wait short.
// Kept, the join's kick (given before the first attempt) would turn the wait
// after the first lost path into an instant retry onto the same fault.
bool quic_enabled_now(QuicPathState& q);

// The time of the last datagram received, shared by the pump's loops.
struct LastReceived {
  Mutex mu;
  Clock::TimePoint at GUARDED_BY(mu);
};

// Carries media over a proven path until one of its loops ends; the reason,
// empty when `enabled` turned false.
boost::asio::awaitable<std::string> quic_datagram_pump(std::shared_ptr<QuicConn> conn, LinkState& link,
                                                       std::shared_ptr<LastReceived> last_rx,
                                                       LinkEventChannel& events);

// Runs until the relay refuses the path for good, or until it is abandoned.
boost::asio::awaitable<void> quic_run(std::string address, std::string token, std::string cid,
                                      std::shared_ptr<LinkState> link,
                                      std::shared_ptr<LinkEventChannel> events);

}  // namespace hv::relay
