// SessionClient: the plug-in's one WebSocket link to the relay of the joined
// session. Its connection thread opens the socket at the link's relay
// address, waits for the relay's welcome, pings every second, notices
// silence, reopens after a loss with a jittered backoff and stops for good
// when the relay or the service refuses the session. Texts and binary frames
// wait in one send queue until the welcome; relay texts turn into state
// (ClientState) and host-role decisions; binary frames and listener reports
// go to the engine's callbacks, which run on the socket's kit thread.
//
// Threads: the connection thread ([conn]), the kit thread of the current
// socket ([kit]), and callers on any thread. Locks: linkLock_, sendLock_,
// stateLock_, wakeLock_, each held for one short step; the only nesting is
// stateLock_ then linkLock_ (at a teardown). Time comes from the Clock given
// at construction; wall time only for the link's expiry.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/random.h"
#include "plugin/service/service_net.h"
#include "plugin/service/session_link.h"

namespace hv {
struct JsonValue;
}

namespace hv::plugin {

class WebSocket;
struct WebSocketEvent;

enum ConnState : int32_t {
  kNotConnected = 0,
  kConnecting = 1,
  kConnected = 2,
  kReconnecting = 3,
  kStopped = 4,
};
// "Not connected", "Connecting", ...; empty for any other value.
std::string connStateName(uint32_t state);

// The monotonic clock in milliseconds.
double nowMs(const Clock& clock = SystemClock::instance());

struct RelayPeer {
  uint32_t peer = 0;
  uint64_t uid = 0;
  std::string name;
  std::string mode;
  bool host = false;
  bool operator==(const RelayPeer&) const = default;
};

struct ClientState {
  int32_t state = kNotConnected;
  std::string status;
  double roundTripMs = 0;
  uint32_t myPeer = 0;
  uint64_t myUid = 0;
  uint64_t hostUid = 0;
  uint32_t hostPeer = 0;
  std::string hostName;
  std::vector<RelayPeer> peers;
  int32_t reconnects = 0;
  double nextRetryAtMs = 0;
  std::string role = "musician";
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  std::string codecLabel;
  std::vector<std::string> recorders;
  bool operator==(const ClientState&) const = default;
};

// One relayed listener report.
struct ReceiverReport {
  uint32_t peer = 0;
  double bufMs = 0;
  double loss = 0;
  int64_t rebuf = 0;
  int64_t catchup = 0;
  double atMs = 0;
  bool operator==(const ReceiverReport&) const = default;
};

struct SendItem {
  uint8_t kind = 0;  // 0 text, 1 binary
  std::string payload;
};

// The reconnection delay: 250 ms doubling to 3000 ms, each times 0.8 to 1.2.
class Backoff {
 public:
  explicit Backoff(uint32_t seed) : generator_(seed) {}
  double nextDelay();
  void reset() { attempts_ = 0; }
  int32_t attempts() const { return attempts_; }

  double base = 250.0;
  double max = 3000.0;

 private:
  std::atomic<int32_t> attempts_{0};  // reset by the welcome on [kit]
  std::mt19937 generator_;
};

// Names of "rec": string elements only, at most 16, each cut to 256 bytes.
std::vector<std::string> namesFromJson(const JsonValue* value);
// The name of `peer` in `peers`, or empty.
std::string peerName(const std::vector<RelayPeer>& peers, uint32_t peer);

class SessionClient {
 public:
  using BinaryCallback = std::function<void(const uint8_t* data, size_t len)>;
  using ReportCallback = std::function<void(const ReceiverReport&)>;

  SessionClient(BinaryCallback onBinary, ReportCallback onReport, Clock& clock = SystemClock::instance(),
                ServiceNet net = {}, Random& random = SystemRandom::instance());
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // Starts a session with a link that parsed and has not expired; mode "send" or "recv".
  void connect(const ParsedSessionLink& link, const std::string& mode);
  // Ends the session; with goodbye a welcomed client sends its queued texts,
  // {"t":"leave"} and a normal close first. Never call it from a callback.
  void disconnect(bool goodbye);
  // Replaces the link of the same session for the next attempt.
  bool updateLink(const ParsedSessionLink& link);
  void setMode(const std::string& mode);
  void sendText(std::string text);
  // False before the welcome and while more than 4 MiB of frames wait.
  bool sendBinary(std::string bytes);
  uint64_t queuedBytes();
  ClientState snapshot();
  void requestHost();
  void releaseHost();
  void retryNow();
  void wake();
  const std::string& clientId() const { return clientId_; }

  // Flags the engine and the plug-in read or set directly.
  std::atomic<bool> sendMode{false};
  std::atomic<bool> running{false};
  std::atomic<bool> welcomed{false};
  std::atomic<bool> iAmHost{false};
  std::atomic<bool> wantHost{false};
  std::atomic<bool> hostRequested{false};
  std::atomic<bool> autoHost{true};
  std::atomic<bool> hostLock{false};
  std::atomic<bool> e2e{false};
  std::atomic<uint32_t> hostEpoch{0};
  std::atomic<bool> moving{false};
  std::atomic<bool> moved{false};

  // One relay text; a value of a wrong type ends its handling at that key,
  // keeping what the earlier keys set. Never throws. [kit]
  void handleText(std::string_view text);

 private:
  // The peer records of `value`; throws on a record of a wrong type (caught by handleText).
  static std::vector<RelayPeer> parsePeers(const JsonValue* value);
  void run();                                                   // [conn]
  bool pass();                                                  // [conn] false once stopped
  void openSocket(double now);                                  // [conn]
  void tearDown(double now, bool quiet);                        // [conn]
  void onSocketMessage(uint64_t generation, const WebSocketEvent& event);  // [kit]
  void sendPing(double now);                                    // [conn]
  bool linkExpired();
  void handleWelcome(const JsonValue& doc);
  void handleHost(const JsonValue& doc);
  void handleError(const JsonValue& doc);
  void handleStats(const JsonValue& doc);

  BinaryCallback onBinary_;
  ReportCallback onReport_;
  Clock& clock_;
  const ServiceNet net_;
  Random& random_;
  const std::string clientId_;

  Mutex linkLock_;
  ParsedSessionLink link_ GUARDED_BY(linkLock_);
  Mutex sendLock_;
  std::deque<SendItem> sendQueue_ GUARDED_BY(sendLock_);
  uint64_t queuedBinaryBytes_ GUARDED_BY(sendLock_) = 0;
  // The welcomed socket, while the connection thread keeps it: sendBinary
  // writes to it directly when the queue is empty.
  WebSocket* directSocket_ GUARDED_BY(sendLock_) = nullptr;
  Mutex stateLock_;
  ClientState state_ GUARDED_BY(stateLock_);
  Mutex wakeLock_;
  CondVar wakeSignal_;
  bool wakePending_ GUARDED_BY(wakeLock_) = false;

  std::thread thread_;
  std::unique_ptr<WebSocket> socket_;  // [conn]

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> retryRequested_{false};
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> socketEnded_{false};
  std::atomic<int32_t> refusalStatus_{0};
  std::atomic<int32_t> closeCode_{0};
  std::atomic<double> lastActivityMs_{0};
  std::atomic<uint64_t> socketBuffered_{0};
  std::atomic<double> hostRequestAtMs_{0};
  // A host_request from setMode or requestHost is out and no "host" has
  // answered it yet: a second one would only repeat it.
  std::atomic<bool> hostRequestOut_{false};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> bytesReceived_{0};

  // [conn]
  Backoff backoff_;
  double retryAtMs_ = 0;
  double lastPingMs_ = 0;
  double connectStartMs_ = 0;
  uint32_t pingId_ = 0;
  double silenceLimitMs_ = 4000.0;
};

}  // namespace hv::plugin
