// The watch half of E2eKeys: the thread, the handshake, the sealed lines and
// the reports, over loopback TCP to the desktop program's app link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/e2e_labels.h"
#include "base/json.h"
#include "base/secure_wipe.h"
#include "base/thread_name.h"
#include "plugin/core/applink/app_link.h"
#include "plugin/core/keys/e2e_keys.h"

namespace hv::plugin {
namespace {

namespace L = e2e_labels;
using namespace std::chrono_literals;

constexpr int kHandshakeMs = 3000;
// Checked only after a recv has timed out, so with the default 250 ms receive time-out a pass
// without data takes about 250 ms, not 100.
constexpr int kReadMs = 100;
// Measured from the last line that opened correctly; the pings sent from here do not extend it.
constexpr auto kQuiet = 15s;
constexpr auto kReportEvery = 250ms;
constexpr auto kPingEvery = 5s;

// Overwrites the characters but keeps the length, so the string can be filled again.
void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }

// Split because tv_usec has to stay below one million: 250 ms becomes 0 s and 250000 µs, 1000 ms
// becomes 1 s and 0 µs.
void setTimeout(int fd, int option, std::chrono::milliseconds ms) {
  timeval tv{.tv_sec = ms.count() / 1000, .tv_usec = (ms.count() % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// HMAC-SHA256(secret, label || a || b).
bool proof(std::string_view secret, std::string_view label, const uint8_t a[16], const uint8_t b[16],
           uint8_t mac[32]) {
  // Room for a label of at most 16 bytes and two 16-byte nonces; a longer label would write past
  // the end.
  uint8_t input[16 + 16 + 16];
  std::memcpy(input, label.data(), label.size());
  std::memcpy(input + label.size(), a, 16);
  std::memcpy(input + label.size() + 16, b, 16);
  return hmacSha256(secret, input, label.size() + 32, mac);
}

bool sealAndSend(int fd, WatchKey& key, std::string_view message) {
  std::string hex;
  if (!sealWatchLine(key, message, hex)) return false;
  hex += '\n';
  return sendAll(fd, hex);
}

}  // namespace

int LineReader::readLine(int limitMs, std::string& line) {
  const auto start = clock_.now();
  for (;;) {
    // One recv may bring several lines or only part of one. What follows the line feed stays in
    // buffer_, and the next call looks there before it touches the socket.
    if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      return 1;
    }
    if (buffer_.size() > kMaxLine) return -1;
    char piece[4096];
    const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n > 0) {
      buffer_.append(piece, size_t(n));
      continue;
    }
    if (n == 0) return -1;
    // Only the socket's time-out and a signal mean "nothing yet"; any other
    // error would come back at once, again and again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (clock_.now() - start >= std::chrono::milliseconds(limitMs)) return 0;
    if (!running_.load()) return -1;
  }
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would by default end the
    // whole music host. A send may take only part of the text, hence the loop, and running into
    // the send time-out counts as failure.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

void E2eKeys::start(const std::string& sessionId, bool sendMode, const std::string& version) {
  // Joins the former watch thread, so two never run on the same members, and clears what the
  // former session left.
  stop();
  {
    MutexLock hold(mutex_);
    sessionId_ = sessionId;
    sendMode_ = sendMode;
    version_ = version;
  }
  // Set before the thread exists, because watchLoop would otherwise see false and end at once.
  running_ = true;
  try {
    thread_ = std::thread([this] { watchLoop(); });
  } catch (...) {
    running_ = false;
    throw;
  }
}

void E2eKeys::stop() {
  {
    // The flag changes under the lock of the pause, so watchLoop cannot test it, miss the
    // notification and then sleep through the whole reconnect pause.
    MutexLock hold(pauseLock_);
    running_ = false;
  }
  pauseSignal_.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself, so this is refused; the running flag is already cleared by
    // then.
    if (thread_.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    thread_.join();
  }
  // Only after the join, when the watch thread can no longer bring in new keys or set linked_
  // again.
  MutexLock hold(mutex_);
  clear();
  linked_ = false;
  keyState_ = KeyState::kNone;
}

void E2eKeys::watchLoop() {
  set_current_thread_name("hv-plugin-watch");
  while (running_) {
    // Nothing may leave this thread into the music host: a fault ends this
    // connection like any other, and the link tries again.
    try {
      watchAttempt();
    } catch (const std::exception& e) {
      if (env_get("HALVERN_SESSION_DEBUG")) std::fprintf(stderr, "\n[e2e] watch link fault: %s\n", e.what());
    } catch (...) {
      if (env_get("HALVERN_SESSION_DEBUG")) std::fprintf(stderr, "\n[e2e] watch link fault\n");
    }
    // Runs after every attempt, including one that never connected or ended in an exception, so
    // keys do not outlive the connection they came over.
    endConnection();
    MutexLock hold(pauseLock_);
    // The predicate is tested before waiting, so a stop() during the attempt ends the loop without
    // a pause.
    pauseSignal_.wait_for(hold, env_.reconnectPause, [this] { return !running_.load(); });
  }
}

void E2eKeys::endConnection() {
  MutexLock hold(mutex_);
  clear();
  linked_ = false;
  // NotRequired survives a lost connection, so a session without keys does not change state at
  // each reconnect; other states go back to None until a new statement arrives.
  if (keyState_ != KeyState::kNotRequired) keyState_ = KeyState::kNone;
}

void E2eKeys::watchAttempt() {
  // Read anew for each attempt, so a port written since the last one is picked up. Without the
  // file the attempt ends and the loop tries again after the pause.
  auto file = readAppLinkFile(env_.dataDir / kAppLinkFileName);
  if (!file) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    setTimeout(fd, SO_RCVTIMEO, env_.receiveTimeout);
    // A desktop program that stops reading cannot hold stop() for long.
    setTimeout(fd, SO_SNDTIMEO, 1000ms);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(file->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener is checked before the first byte is sent, so one that is turned down does not
    // even see the nonce.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && appLinkListenerIsOurs(fd)) {
      // Caught only to close the socket and wipe the secret; watchLoop handles the exception
      // itself.
      try {
        watchLink(fd);
      } catch (...) {
        ::close(fd);
        wipe(file->secret);
        throw;
      }
    }
    ::close(fd);
  }
  wipe(file->secret);
}

void E2eKeys::watchLink(int fd) {
  auto file = readAppLinkFile(env_.dataDir / kAppLinkFileName);
  if (!file) return;
  std::string secret = std::move(file->secret);
  // Wipes the secret on each of the many returns below and when an exception passes through.
  struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { wipe(text); }
  } wipeSecret{secret};

  // Both nonces go into both proofs and both line keys, which ties these to this one connection.
  uint8_t np[16], na[16];
  if (!watchNonce(np)) return;
  if (!sendAll(fd, json_compact(nlohmann::json{{"np", toHex(np, 16)}, {"op", "e2e_watch"}, {"v", 2}}) + "\n")) return;

  LineReader reader(fd, running_, env_.clock);
  std::string line;
  if (reader.readLine(kHandshakeMs, line) != 1) return;
  std::vector<uint8_t> naBytes, macBytes;
  {
    auto challenge = json_read(line);
    if (!challenge || !challenge->is_object()) return;
    const JsonValue* naText = challenge->find("na");
    const JsonValue* macText = challenge->find("mac");
    if (naText == nullptr || naText->kind != JsonValue::Kind::kString || macText == nullptr ||
        macText->kind != JsonValue::Kind::kString || !fromHex(naText->text, naBytes) || naBytes.size() != 16 ||
        !fromHex(macText->text, macBytes) || macBytes.size() != 32) {
      return;
    }
  }
  // The length was checked above, so exactly 16 bytes are there to copy.
  std::memcpy(na, naBytes.data(), 16);
  uint8_t mac[32];
  // The desktop program has to prove the secret first; the plug-in's own proof is sent only after
  // this one matches.
  if (!proof(secret, L::kWatchAppProofLabel, np, na, mac)) return;
  uint8_t differ = 0;
  // Differences are gathered over all 32 bytes without leaving early, so the time taken does not
  // show where the first one lies.
  for (size_t i = 0; i < 32; ++i) differ |= uint8_t(mac[i] ^ macBytes[i]);
  if (differ != 0) return;
  // Another label and the nonces in reverse order make this proof differ from the one just
  // received, so neither side can answer by echoing the other.
  if (!proof(secret, L::kWatchPluginProofLabel, na, np, mac) ||
      !sendAll(fd, json_compact(nlohmann::json{{"mac", toHex(mac, 32)}}) + "\n")) {
    return;
  }
  // Each direction has its own key, so a line sent one way does not open as a line of the other.
  WatchKey toApp, fromApp;
  if (!deriveWatchKey(secret, L::kWatchPluginToAppLabel, np, na, toApp) ||
      !deriveWatchKey(secret, L::kWatchAppToPluginLabel, np, na, fromApp)) {
    return;
  }
  nlohmann::json hello;
  {
    // The values are copied under the lock and sent after it, so a slow socket never holds up the
    // engine thread. The same goes for the reports further down.
    MutexLock hold(mutex_);
    hello = {{"mode", sendMode_ ? "send" : "recv"}, {"sid", sessionId_}, {"t", "hello"}, {"ver", version_}};
  }
  if (!sealAndSend(fd, toApp, json_compact(hello))) return;
  {
    MutexLock hold(mutex_);
    linked_ = true;
  }
  Clock& clock = env_.clock;
  auto lastReceive = clock.now(), lastReport = lastReceive, lastPing = lastReceive;
  std::vector<std::string> tx, rx;
  std::string text;
  while (running_) {
    const int got = reader.readLine(kReadMs, line);
    if (got < 0) return;
    if (got == 1) {
      // A line that does not open ends the connection; the next attempt starts with new nonces and
      // keys.
      if (!openWatchLine(fromApp, line, text)) return;
      lastReceive = clock.now();
      const bool keep = handleMessage(text);
      // A statement carries DAW secrets as hex text, so it is wiped as soon as it is applied, also
      // when the link is about to end.
      wipe(text);
      if (!keep) return;
    }
    const auto now = clock.now();
    if (now - lastReceive > kQuiet) return;
    if (now - lastReport >= kReportEvery) {
      // Entries leave the store here; if sending them fails, they are gone with the connection and
      // are not sent again.
      takeReports(tx, rx);
      if (!sendFrameReports(fd, toApp, "tx", tx) || !sendFrameReports(fd, toApp, "rx", rx)) return;
      lastReport = now;
    }
    if (now - lastPing >= kPingEvery) {
      if (!sealAndSend(fd, toApp, R"({"t":"ping"})")) return;
      lastPing = now;
    }
  }
}

bool E2eKeys::sendFrameReports(int fd, WatchKey& key, std::string_view name, const std::vector<std::string>& entries) {
  for (const std::string& message : reportMessages(name, entries)) {
    if (!sealAndSend(fd, key, message)) return false;
  }
  return true;
}

}  // namespace hv::plugin
