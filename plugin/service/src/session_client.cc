/*
 * Keeps a relay connection alive on a background thread and carries text messages and binary
 * frames over it. connect() resets the session and starts run(), which repeats pass() until a stop
 * is requested; a pass opens a socket, drains the send queue, or tears a failed socket down and
 * sets the time of the next try. Socket events arrive through onSocketMessage(), which ignores
 * those of an older generation. Callers queue under sendLock_, while state_ and link_ have locks
 * of their own. Queued data moves only after the relay's welcome, and a client in kStopped opens
 * no socket until connect() is called again.
 */
#include "base/mutex.h"
#include "plugin/service/session_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/thread_name.h"
#include "platform/realtime/thread_priority.h"
#include "plugin/service/relay_check.h"
#include "plugin/service/src/web_socket.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

constexpr double kWelcomeLimitMs = 10000.0;
constexpr double kPingEveryMs = 1000.0;
constexpr double kMovePauseMs = 8000.0;
constexpr uint64_t kMaxQueuedBinary = 4u << 20;
constexpr auto kHandshakeTimeout = 6s;
constexpr auto kPassWait = 5ms;
// drawClientId takes remainders by 62, so this must hold exactly 62 characters.
constexpr const char* kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string drawClientId(Random& random) {
  std::string id;
  // Three draws give 18 characters and the fourth gives the last 4, because the inner loop stops
  // at 22.
  for (int i = 0; i < 4; ++i) {
    uint32_t v = random.next_u32();
    for (int j = 0; j < 6 && id.size() < 22; ++j) {
      id.push_back(kAlphabet[v % 62]);
      v /= 62;
    }
  }
  while (id.size() < 22) id.push_back(kAlphabet[random.next_u32() % 62]);
  return id;
}

}  // namespace

std::string connStateName(uint32_t state) {
  static constexpr const char* kNames[] = {"Not connected", "Connecting", "Connected", "Reconnecting", "Stopped"};
  return state < std::size(kNames) ? kNames[state] : "";
}

double nowMs(const Clock& clock) {
  return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();
}

// Doubles the delay with each attempt since the last reset: the fourth call starts from 8 times
// base, capped at max. The exponent stops at 16, so the multiplier stays within 65536 however long
// the outage lasts.
double Backoff::nextDelay() {
  const int32_t n = attempts_.load();
  const double raw = std::min(base * std::ldexp(1.0, std::min(n, 16)), max);
  attempts_ = n + 1;
  const uint64_t x0 = generator_();
  const uint64_t x1 = generator_();
  // With 32-bit draws, 21 bits come from the first and 32 from the second. Together they fill the
  // 53 bits a double can hold exactly, which puts u in [0, 1).
  const double u = double((x0 >> 11) | (x1 << 21)) * 0x1p-53;
  // Spreads the delay by up to 20 percent either way, so that clients cut off together do not all
  // come back together; u = 0.5 leaves it unchanged.
  const double factor = 0.8 + u * (1.2 - 0.8);
  return std::min(raw * factor, max * 1.2);
}

SessionClient::SessionClient(BinaryCallback onBinary, ReportCallback onReport, Clock& clock, ServiceNet net,
                             Random& random)
    : onBinary_(std::move(onBinary)),
      onReport_(std::move(onReport)),
      clock_(clock),
      net_(std::move(net)),
      random_(random),
      clientId_(drawClientId(random)),
      backoff_(random.next_u32()) {
  link_.relay = defaultRelayUrl(net_.serviceHost);
}

SessionClient::~SessionClient() { disconnect(false); }

void SessionClient::connect(const ParsedSessionLink& link, const std::string& mode) {
  // The old thread must be joined before the fields below are reset, because it reads and writes
  // them too.
  disconnect(false);
  {
    MutexLock lock(linkLock_);
    link_ = link;
  }
  sendMode = mode == "send";
  e2e = false;
  stopRequested_ = false;
  iAmHost = false;
  wantHost = false;
  moving = false;
  backoff_.reset();
  retryAtMs_ = 0;
  {
    MutexLock lock(stateLock_);
    state_ = ClientState{};
    state_.myUid = static_cast<uint64_t>(link.uid);
    state_.state = kConnecting;
    state_.status = "Connecting to Halvern";
  }
  // Must precede the thread and any sendText, which drops its text while this is false.
  running = true;
  thread_ = std::thread([this] {
    set_current_thread_name("hv-plugin-conn");
    // The host's own work may keep every core busy; the sound must not wait.
    platform::raise_current_thread(platform::PriorityRole::kVoiceNet);
    run();
  });
}

void SessionClient::disconnect(bool goodbye) {
  // Without a thread there is nothing to stop, so a second call, or the destructor after a
  // disconnect, does nothing.
  if (!thread_.joinable()) return;
  if (goodbye && welcomed) {
    MutexLock lock(sendLock_);
    // Queued before stopRequested_ is set: the stopping pass sends the queued texts once and then
    // ends the thread.
    sendQueue_.push_back({0, R"({"t":"leave"})"});
  }
  stopRequested_ = true;
  wake();
  thread_.join();
  running = false;
  iAmHost = false;
  wantHost = false;
  hostRequested = false;
  hostRequestOut_ = false;
  {
    MutexLock lock(sendLock_);
    sendQueue_.clear();
    queuedBinaryBytes_ = 0;
  }
  MutexLock lock(stateLock_);
  state_.state = kNotConnected;
  state_.status = "Not connected";
  state_.peers.clear();
  state_.hostPeer = 0;
  state_.hostName.clear();
}

// Takes a fresh link for the same session only. The open socket is left alone; the new token and
// expiry count from the next openSocket or linkExpired.
bool SessionClient::updateLink(const ParsedSessionLink& link) {
  MutexLock lock(linkLock_);
  if (!link.ok || link.sid != link_.sid) return false;
  link_ = link;
  return true;
}

void SessionClient::setMode(const std::string& mode) {
  sendMode = mode == "send";
  sendText(json_compact(nlohmann::json{{"mode", mode}, {"t", "mode"}}));
  bool mayClaim;
  {
    MutexLock lock(stateLock_);
    // A musician may not claim while the host lock is on; other roles are not held back by it
    // here.
    mayClaim = state_.state == kConnected && state_.hostPeer == 0 && !(hostLock && state_.role == "musician");
  }
  if (mayClaim && sendMode) {
    // Tells a requestHost that follows at once that the claim is already out, so it does not send
    // a second one.
    hostRequestOut_ = true;
    sendText(R"({"t":"host_request"})");
  } else if (!sendMode) {
    hostRequestOut_ = false;  // the relay drops a request from a member in Receive
  }
}

void SessionClient::sendText(std::string text) {
  if (!running) return;
  {
    MutexLock lock(sendLock_);
    sendQueue_.push_back({0, std::move(text)});
  }
  wake();
}

bool SessionClient::sendBinary(std::string bytes) {
  if (!welcomed) return false;
  {
    MutexLock lock(sendLock_);
    const uint64_t buffered = directSocket_ ? directSocket_->bufferedAmount() : 0;
    // Tested before the frame is added, so the backlog can pass 4 MiB by one frame. A false return
    // means the frame was not taken.
    if (queuedBinaryBytes_ + buffered > kMaxQueuedBinary) return false;
    // Nothing waits ahead of the frame: straight to the socket's thread, one
    // wake-up fewer between the engine and the wire.
    if (directSocket_ && sendQueue_.empty()) {
      bytesSent_ += bytes.size();
      directSocket_->send(true, std::move(bytes));
      return true;
    }
    queuedBinaryBytes_ += bytes.size();
    sendQueue_.push_back({1, std::move(bytes)});
  }
  wake();
  return true;
}

uint64_t SessionClient::queuedBytes() {
  MutexLock lock(sendLock_);
  // Without a direct socket, the amount the last pass sampled stands in for the live one.
  return queuedBinaryBytes_ + (directSocket_ ? directSocket_->bufferedAmount() : socketBuffered_.load());
}

ClientState SessionClient::snapshot() {
  MutexLock lock(stateLock_);
  ClientState copy = state_;
  copy.bytesSent = bytesSent_;
  copy.bytesReceived = bytesReceived_;
  return copy;
}

void SessionClient::requestHost() {
  if (iAmHost && welcomed) {
    // Already the host: only the wish is kept, so that a welcome after a reconnect claims the role
    // back if it is free.
    wantHost = true;
    return;
  }
  bool ask;
  {
    MutexLock lock(stateLock_);
    ask = hostLock && state_.role == "musician";
    if (ask) state_.status = "Asked the owner to let you host. They decide in the Halvern Session app.";
  }
  if (ask) {
    sendText(R"({"t":"host_ask"})");
    return;
  }
  wantHost = true;
  hostRequested = true;
  // "I host" from Receive switches to Send first, and that switch has
  // already claimed a free role.
  bool nobodyHosts;
  {
    MutexLock lock(stateLock_);
    nobodyHosts = state_.hostPeer == 0;
  }
  // The request is skipped only when one is out and the role is free; when another member hosts,
  // it is sent again.
  if (hostRequestOut_.exchange(true) && nobodyHosts) return;
  sendText(R"({"t":"host_request"})");
}

void SessionClient::releaseHost() {
  wantHost = false;
  hostRequested = false;
  sendText(R"({"t":"host_release"})");
}

void SessionClient::retryNow() {
  retryRequested_ = true;
  wake();
}

void SessionClient::wake() {
  {
    MutexLock lock(wakeLock_);
    // The flag is set under the lock, so a wake that comes while a pass is running is not lost:
    // the next wait returns at once.
    wakePending_ = true;
  }
  wakeSignal_.notify_all();
}

bool SessionClient::linkExpired() {
  int64_t exp;
  {
    MutexLock lock(linkLock_);
    exp = link_.exp;
  }
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
  // An exp of 0 means no expiry. Otherwise the link is expired from that very second: with exp
  // 1000 it still holds at 999 and not at 1000.
  return exp != 0 && wall >= exp;
}

void SessionClient::run() {
  for (;;) {
    try {
      if (!pass()) return;
    } catch (...) {
      // Nothing may leave this thread (it would end the music host's
      // process): the fault ends the attempt like a socket error.
      socketEnded_ = true;
      // With a socket, the next pass tears it down and sets the delay. Without one the delay is
      // set here, or a failing openSocket would be repeated on each pass.
      if (!socket_) retryAtMs_ = nowMs(clock_) + backoff_.nextDelay();
    }
    MutexLock lock(wakeLock_);
    // The 5 ms limit also paces the timers in pass(), such as pings and the silence check, which
    // nobody signals.
    wakeSignal_.wait_for(lock, kPassWait, [this]() REQUIRES(wakeLock_) { return wakePending_; });
    wakePending_ = false;
  }
}

bool SessionClient::pass() {
  if (stopRequested_) {
    if (socket_ && welcomed) {
      MutexLock lock(sendLock_);
      for (auto& item : sendQueue_) {
        // Only texts go out at a stop, which lets the "leave" through; waiting binary frames are
        // dropped.
        if (item.kind == 0) socket_->send(false, std::move(item.payload));
      }
    }
    {
      MutexLock lock(sendLock_);
      sendQueue_.clear();
      queuedBinaryBytes_ = 0;
      directSocket_ = nullptr;
    }
    // Events the closing socket still delivers no longer match and are ignored.
    ++generation_;
    if (socket_) {
      socket_->close(1000);
      socket_.reset();
    }
    welcomed = false;
    socketBuffered_ = 0;
    return false;
  }
  const double now = nowMs(clock_);
  if (socket_) {
    // Silence counts only after the welcome; before it, the 10 s limit from connectStartMs_
    // applies.
    const bool quiet = welcomed && now - lastActivityMs_ > silenceLimitMs_;
    if (socketEnded_ || quiet || (!welcomed && now - connectStartMs_ > kWelcomeLimitMs) ||
        retryRequested_.exchange(false)) {
      tearDown(now, quiet);
    } else if (welcomed) {
      socketBuffered_ = socket_->bufferedAmount();
      if (const double at = hostRequestAtMs_; at > 0 && now >= at) {
        // Zero means no claim is planned. Clearing it first makes the delayed claim a single one,
        // and the host is looked up again because someone may have taken the role meanwhile.
        hostRequestAtMs_ = 0;
        uint32_t hostPeer;
        {
          MutexLock lock(stateLock_);
          hostPeer = state_.hostPeer;
        }
        if (hostPeer == 0 && !iAmHost) sendText(R"({"t":"host_request"})");
      }
      if (now - lastPingMs_ >= kPingEveryMs) sendPing(now);
      // Handed over under the lock, so that a frame written straight by
      // sendBinary cannot overtake what waited here.
      MutexLock lock(sendLock_);
      for (SendItem& item : sendQueue_) {
        if (item.kind == 1) queuedBinaryBytes_ -= item.payload.size();
        bytesSent_ += item.payload.size();
        socket_->send(item.kind == 1, std::move(item.payload));
      }
      sendQueue_.clear();
      // From here sendBinary may bypass the queue, which is now empty. The pointer is borrowed
      // from socket_, so it must be cleared under sendLock_ before the socket goes away.
      directSocket_ = socket_.get();
    }
  } else {
    int32_t state;
    {
      MutexLock lock(stateLock_);
      state = state_.state;
    }
    // "Try now" ends a backoff wait as well as an attempt under way.
    const bool retry = retryRequested_.exchange(false);
    if (state != kStopped && (retry || now >= retryAtMs_)) openSocket(now);
  }
  return true;
}

void SessionClient::sendPing(double now) {
  lastPingMs_ = now;
  ++pingId_;
  // The time comes from our own clock, and the pong handler subtracts the returned "ts" from it,
  // so the two machines' clocks need not agree.
  socket_->send(false, json_compact(nlohmann::json{{"id", pingId_}, {"t", "ping"}, {"ts", now}}));
}

void SessionClient::openSocket(double now) {
  const uint64_t generation = ++generation_;
  socketEnded_ = false;
  welcomed = false;
  refusalStatus_ = 0;
  closeCode_ = 0;
  ParsedSessionLink link;
  {
    MutexLock lock(linkLock_);
    link = link_;
  }
  // The check rebuilds the address as wss://host/path: no port, query or user part.
  const RelayCheck check = checkRelayUrl(link.relay, net_.serviceHost);
  if (!check.ok) {
    socket_.reset();
    MutexLock lock(stateLock_);
    state_.state = kStopped;
    state_.status = "Refused an unsafe relay address";
    return;
  }
  socket_ = std::make_unique<WebSocket>(net_);
  // A token accepted by parseSessionLink and the drawn id hold only URL-safe characters, so
  // neither is escaped. The mode is read anew, so a reconnect carries the latest choice.
  std::string url = check.url + "?token=" + link.token + "&cid=" + clientId_ + "&mode=" + (sendMode ? "send" : "recv");
  connectStartMs_ = now;
  socket_->start(std::move(url), kHandshakeTimeout,
                 [this, generation](const WebSocketEvent& e) { onSocketMessage(generation, e); });
}

void SessionClient::onSocketMessage(uint64_t generation, const WebSocketEvent& event) {
  if (generation != generation_) return;
  using Kind = WebSocketEvent::Kind;
  switch (event.kind) {
    case Kind::kMessage:
      lastActivityMs_ = nowMs(clock_);
      bytesReceived_ += event.wireSize;
      if (!event.binary) {
        try {
          handleText(event.data);
        } catch (...) {
          // A fault in one message drops that message only.
        }
      } else if (onBinary_) {
        onBinary_(reinterpret_cast<const uint8_t*>(event.data.data()), event.data.size());
      }
      break;
    case Kind::kOpen:
    case Kind::kPing:
    case Kind::kPong:
      lastActivityMs_ = nowMs(clock_);
      break;
    case Kind::kClose:
      // Stored before socketEnded_, so that the pass which sees the flag also finds the reason.
      closeCode_ = event.closeCode;
      socketEnded_ = true;
      wake();
      break;
    case Kind::kError:
      refusalStatus_ = event.httpStatus;
      socketEnded_ = true;
      // Status 0 means no HTTP answer came. tearDown keeps this text if there was no welcome and
      // no other reason applies.
      if (event.httpStatus == 0) {
        MutexLock lock(stateLock_);
        state_.status = "Cannot reach the Halvern server";
      }
      wake();
      break;
  }
}

// Ends the current socket, drops what was queued for it and decides between stopping and a later
// retry. Needs a non-null socket_. The order of the cases matters: an expired link wins over any
// close code, since a retry with it would be pointless.
void SessionClient::tearDown(double now, bool quiet) {
  const bool wasWelcomed = welcomed;
  {
    MutexLock lock(sendLock_);
    directSocket_ = nullptr;
  }
  ++generation_;
  socket_->close(1000);
  socket_.reset();
  welcomed = false;
  hostRequestOut_ = false;  // the next welcome claims anew
  socketBuffered_ = 0;
  {
    MutexLock lock(sendLock_);
    sendQueue_.clear();
    queuedBinaryBytes_ = 0;
  }
  const int32_t refusal = refusalStatus_;
  const int32_t code = closeCode_;
  MutexLock lock(stateLock_);
  state_.peers.clear();
  if (wasWelcomed) ++state_.reconnects;
  int32_t next = kReconnecting;
  // linkExpired takes linkLock_ while stateLock_ is held, so no code may take the two in the
  // opposite order.
  if (refusal == 401 || linkExpired()) {
    next = kStopped;
    state_.status = "Session link expired - copy a fresh one from " + net_.serviceHost;
  } else if (refusal == 403 || code == 4010) {
    next = kStopped;
    state_.status = "Removed from session";
  } else if (refusal == 410 || code == 4011) {
    next = kStopped;
    state_.status = "Session ended";
  } else if (code == 4012 || moving) {
    state_.status = "Moving to a faster server";
    moving = true;
    // The next welcome consumes this and delays an automatic claim, so that the previous host can
    // come back first.
    moved = true;
  } else if (refusal == 409) {
    state_.status = "Session is full, retrying";
  } else if (quiet) {
    state_.status = "Link went quiet, reconnecting";
  } else if (wasWelcomed || state_.status.empty()) {
    state_.status = "Connection lost, reconnecting";
  }
  state_.state = next;
  if (next == kStopped) {
    iAmHost = false;
    wantHost = false;
    return;
  }
  // A move waits a fixed 8 s and does not count as a backoff attempt.
  const double delay = moving ? kMovePauseMs : backoff_.nextDelay();
  retryAtMs_ = now + delay;
  state_.nextRetryAtMs = retryAtMs_;
}

}  // namespace hv::plugin
