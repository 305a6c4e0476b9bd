// What a relay link hands its owner, in order, over one unbounded channel:
// Welcome, Message, Media, Reconnecting and finally Ended. The link's tasks
// send; the owner receives on any thread. Sending never blocks; once the
// owner has dropped its receiver, events are thrown away.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/mutex.h"

namespace hv::relay {

struct EndReason {
  enum class Code : uint8_t { kText, kLeft, kRemoved, kSessionEnded, kSignedOut };
  Code code = Code::kText;
  std::string text;  // only for kText: shown to the user

  static EndReason left() { return {Code::kLeft, {}}; }
  static EndReason removed() { return {Code::kRemoved, {}}; }
  static EndReason session_ended() { return {Code::kSessionEnded, {}}; }
  static EndReason signed_out() { return {Code::kSignedOut, {}}; }
  static EndReason with_text(std::string t) { return {Code::kText, std::move(t)}; }
  bool operator==(const EndReason&) const = default;
};

// A JSON value of the relay, shared without copying.
using JsonValue = std::shared_ptr<const nlohmann::json>;

struct WelcomeEvent {
  JsonValue value;
};
struct MessageEvent {
  JsonValue value;
};
struct MediaEvent {
  Bytes bytes;
};
struct ReconnectingEvent {
  std::string reason;  // without "up:" prefixes
  uint32_t attempt = 0;
};
struct EndedEvent {
  EndReason reason;
};

using LinkEvent = std::variant<WelcomeEvent, MessageEvent, MediaEvent, ReconnectingEvent, EndedEvent>;

// The shared channel state; the link holds the sending side.
class LinkEventChannel {
 public:
  // Queues one event unless the receiver is gone. [any]
  void send(LinkEvent event);
  // Blocks up to `timeout` for the next event. [any]
  std::optional<LinkEvent> receive_for(std::chrono::milliseconds timeout);
  std::optional<LinkEvent> try_receive();
  // Marks the receiver gone and drops what is queued.
  void close_receiver();

 private:
  Mutex mu_;
  CondVar cv_;
  std::deque<LinkEvent> events_ GUARDED_BY(mu_);
  bool receiver_gone_ GUARDED_BY(mu_) = false;
};

// The owner's end of the channel: dropping it tells the link to discard events.
class LinkEvents {
 public:
  explicit LinkEvents(std::shared_ptr<LinkEventChannel> channel) : channel_(std::move(channel)) {}
  ~LinkEvents() {
    if (channel_) channel_->close_receiver();
  }
  LinkEvents(LinkEvents&&) = default;
  LinkEvents& operator=(LinkEvents&&) = default;

  // The next event, waiting at most `timeout`; nullopt on time-out. [any]
  std::optional<LinkEvent> receive_for(std::chrono::milliseconds timeout) {
    return channel_->receive_for(timeout);
  }
  std::optional<LinkEvent> try_receive() { return channel_->try_receive(); }

 private:
  std::shared_ptr<LinkEventChannel> channel_;
};

}  // namespace hv::relay
