// One connection attempt of a relay link: ticket, address check, dial, TLS,
// WebSocket, then the loop that reads the relay, ticks every second (relay
// change, sleep and silence checks, ping) and writes the queues in paced
// bursts. Runs on the relay run time; may be abandoned at any await.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "desktop/relay/relay.h"
#include "desktop/relay/src/link_end.h"

namespace hv::relay {

// What the link's tasks share for its whole life.
struct LinkContext {
  std::shared_ptr<LinkState> state;
  std::shared_ptr<RelayTicketSource> tickets;
  std::shared_ptr<LinkEventChannel> events;
  std::string cid;
  std::string proxy;
  std::string suffix;
};

// Never throws: an unexpected failure inside becomes a retry.
boost::asio::awaitable<LinkEnd> relay_link_task(std::shared_ptr<LinkContext> ctx);

// The reconnect loop: runs attempts until the link ends; sends Reconnecting
// and finally Ended.
boost::asio::awaitable<void> relay_reconnect_loop(std::shared_ptr<LinkContext> ctx);

// The next message for a writer, taken under the queue lock.
std::optional<QueuedMessage> dequeue_for(LinkState& state, Writer writer, bool video_allowed,
                                         bool* video_pending);

}  // namespace hv::relay
