/*
 * Serves scripted watch connections on the link's threads while the test steers and observes them
 * from its own. Both sides meet in one State: the test's calls change the script or queue lines
 * under its mutex, and each serving thread runs the handshake, then loops over its outbox, the
 * pings and the incoming lines. Counters and received lines go back through the same State, whose
 * condition variable wakes wait_until. Nothing wakes a serving thread directly; it notices changes
 * between polls of 20 ms.
 */
#include "testing/watch/watch_double.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/json_reader.h"
#include "base/random.h"
#include "desktop/e2e/watch_crypto.h"

namespace hv::testing {

struct WatchDouble::State {
  std::string secret;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Challenge challenge = Challenge::kGood;
  std::vector<std::string> greeting;
  bool pings = true;
  std::chrono::milliseconds ping_every{1000};
  enum class Form { kSealed, kSealedUpper, kRaw };
  using Outbox = std::deque<std::pair<Form, std::string>>;
  // One connection past its hello. Both fields are guarded by the State's mu, as the test's thread
  // writes them while the serving thread reads them.
  struct Conn {
    Outbox outbox;
    bool drop = false;
  };
  std::vector<std::shared_ptr<Conn>> live;  // connections past their hello
  Outbox waiting;                           // for the next connection, while none is live

  // A line goes either to the waiting queue or to the live connections, not to both: when the
  // first branch has moved the text away, the loop has nothing to visit.
  void post(Form form, std::string text) {
    std::lock_guard lock(mu);
    if (live.empty()) waiting.emplace_back(form, std::move(text));
    for (auto& c : live) c->outbox.emplace_back(form, text);
  }
  int connections = 0;
  int hellos = 0;
  int ended = 0;
  std::vector<std::string> received;

  // Passing through the mutex first means a waiter that holds it has entered its wait before the
  // notification goes out. Callers must not hold mu, or this deadlocks.
  void changed() {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  }

  // A line without its "\n" from `fd` and `buffer`; false on the end of the
  // stream, the double's end or `bound`.
  bool read_line(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // One recv can bring several lines. The rest stays in the buffer for the next call, and a
      // line already buffered is returned even after the bound has passed.
      if (const size_t end = buffer.find('\n'); end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return true;
      }
      if (stopping || std::chrono::steady_clock::now() >= until) return false;
      pollfd p{fd, POLLIN, 0};
      // The short poll lets the loop look at `stopping` and the bound while the peer is silent.
      if (::poll(&p, 1, 20) <= 0) continue;
      char piece[4096];
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) return false;
      buffer.append(piece, size_t(n));
    }
  }

  // A send may take only part of the text, so the rest is tried again. MSG_NOSIGNAL turns a closed
  // peer into a false result instead of a SIGPIPE that ends the test program.
  static bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(size_t(n));
    }
    return true;
  }

  void record(std::string line) {
    {
      std::lock_guard lock(mu);
      received.push_back(std::move(line));
    }
    changed();
  }

  // Closes the socket whichever way the handshake or the loop ended, and counts the end only
  // afterwards, so a test that sees ended() rise knows the socket is closed. The buffer holds
  // bytes that came in behind the request line.
  void serve(int fd, const std::string& request, std::string buffer) {
    {
      std::lock_guard lock(mu);
      ++connections;
    }
    changed();
    serve_linked(fd, request, buffer);
    ::close(fd);
    {
      std::lock_guard lock(mu);
      ++ended;
    }
    changed();
  }

  void serve_linked(int fd, const std::string& request, std::string& buffer) {
    auto req = json_read(request);
    const JsonValue* np_text = req && req->is_object() ? req->find("np") : nullptr;
    auto np = np_text != nullptr ? e2e::watch_nonce_decode(np_text->text) : std::nullopt;
    if (!np) return;
    // The 17th byte is there for kLongNonce. The proofs and keys use the first 16, so the nonce
    // faults change only what is sent.
    std::array<uint8_t, 17> na{};
    SystemRandom::instance().fill(na);
    Challenge c;
    {
      std::lock_guard lock(mu);
      c = challenge;
    }
    const ByteSpan na16(na.data(), 16);
    e2e::Mac32 mac = e2e::watch_app_proof(secret, *np, na16);
    size_t na_len = 16, mac_len = 32;
    if (c == Challenge::kWrongMac) mac[7] ^= 1;
    if (c == Challenge::kShortNonce) na_len = 15;
    if (c == Challenge::kLongNonce) na_len = 17;
    if (c == Challenge::kShortMac) mac_len = 31;
    if (c == Challenge::kNoAnswer) {
      std::string ignored;
      // Swallows lines without answering until the peer closes, the double ends or an hour passes
      // without a line.
      while (read_line(fd, buffer, ignored, std::chrono::hours(1))) {
      }
      return;
    }
    // Two hex digits per byte: a good challenge has 64 for the MAC and 32 for the nonce, while
    // kShortMac sends 62 and kShortNonce 30.
    const std::string challenge_line = R"({"mac":")" + e2e::hex_lower(ByteSpan(mac.data(), mac_len)) + R"(","na":")" +
                                       e2e::hex_lower(ByteSpan(na.data(), na_len)) + "\"}\n";
    std::string line;
    if (!send_all(fd, challenge_line) || !read_line(fd, buffer, line, std::chrono::seconds(3))) return;
    auto proof = json_read(line);
    const JsonValue* proof_mac = proof && proof->is_object() ? proof->find("mac") : nullptr;
    if (proof_mac == nullptr || !e2e::hex_mac_matches(e2e::watch_plugin_proof(secret, *np, na16), proof_mac->text)) {
      return;
    }
    auto keys = e2e::watch_keys_derive(secret, *np, na16);
    if (!keys || !read_line(fd, buffer, line, std::chrono::seconds(3))) return;
    auto hello = e2e::watch_open_next(*keys, line);
    if (!hello) return;
    // Recorded before hellos is raised, so a test that waits for hellos() already finds the hello
    // in received().
    record(std::string(reinterpret_cast<const char*>(hello->data()), hello->size()));
    std::vector<std::string> greet;
    auto conn = std::make_shared<Conn>();
    {
      // Taking the waiting lines and joining `live` under one lock leaves no gap in which a posted
      // line could miss this connection.
      std::lock_guard lock(mu);
      ++hellos;
      greet = greeting;
      conn->outbox.swap(waiting);
      live.push_back(conn);
    }
    changed();
    auto seal_send = [&](std::string_view text, bool upper = false) {
      auto sealed = e2e::watch_seal_next(*keys, as_bytes(text));
      if (!sealed) return false;
      if (upper) std::transform(sealed->begin(), sealed->end(), sealed->begin(), ::toupper);
      return send_all(fd, *sealed + "\n");
    };
    // Unlists the connection on every return below, before serve closes the socket, so lines
    // posted later are no longer queued on an ended connection.
    struct Unlist {
      State& s;
      std::shared_ptr<Conn> c;
      ~Unlist() {
        std::lock_guard lock(s.mu);
        std::erase(s.live, c);
      }
    } unlist{*this, conn};
    // Sent ahead of the loop, so the greeting precedes lines that were queued while no connection
    // was live.
    for (const std::string& g : greet) {
      if (!seal_send(g)) return;
    }
    auto last_ping = std::chrono::steady_clock::now();
    while (!stopping) {
      Outbox out;
      bool ping_on;
      std::chrono::milliseconds every;
      {
        std::lock_guard lock(mu);
        // Checked before the outbox is taken, so lines still queued are discarded by a drop.
        if (conn->drop) return;
        out.swap(conn->outbox);
        ping_on = pings;
        every = ping_every;
      }
      // Sending happens outside the lock; a slow peer would otherwise block the test's calls.
      for (const auto& [form, text] : out) {
        if (!(form == Form::kRaw ? send_all(fd, text) : seal_send(text, form == Form::kSealedUpper))) return;
      }
      if (ping_on && std::chrono::steady_clock::now() - last_ping >= every) {
        if (!seal_send(R"({"t":"ping"})")) return;
        last_ping = std::chrono::steady_clock::now();
      }
      pollfd p{fd, POLLIN, 0};
      // A full line may already be buffered, for instance one that arrived together with the
      // hello. Polling first would leave it waiting for more bytes.
      if (buffer.find('\n') == std::string::npos && ::poll(&p, 1, 20) <= 0) continue;
      if (buffer.find('\n') == std::string::npos) {
        char piece[4096];
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n <= 0) return;
        buffer.append(piece, size_t(n));
      }
      while (buffer.find('\n') != std::string::npos) {
        const size_t end = buffer.find('\n');
        line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        auto opened = e2e::watch_open_next(*keys, line);
        // A line that does not open ends the connection, after leaving its mark in the record.
        if (!opened) {
          record("<bad line>");
          return;
        }
        record(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()));
      }
    }
  }
};

WatchDouble::WatchDouble(std::filesystem::path data_dir)
    : state_(std::make_shared<State>()), link_(std::move(data_dir)) {
  state_->secret = link_.secret();
  // The callback holds its own reference to the State, and the secret is stored before it is
  // installed, so serving threads can read the secret without the lock.
  link_.on_watch([state = state_](int fd, const std::string& line, const std::string& rest) {
    state->serve(fd, line, rest);
  });
}

WatchDouble::~WatchDouble() {
  // Must come before the members go: link_ is destroyed first, and its serving threads leave their
  // loops only once they see this flag.
  state_->stopping = true;
  state_->changed();
}

void WatchDouble::set_challenge(Challenge c) {
  std::lock_guard lock(state_->mu);
  state_->challenge = c;
}

void WatchDouble::set_greeting(std::vector<std::string> lines) {
  std::lock_guard lock(state_->mu);
  state_->greeting = std::move(lines);
}

void WatchDouble::set_pings(bool on, std::chrono::milliseconds every) {
  std::lock_guard lock(state_->mu);
  state_->pings = on;
  state_->ping_every = every;
}

void WatchDouble::send(std::string json, bool upper_case) {
  state_->post(upper_case ? State::Form::kSealedUpper : State::Form::kSealed, std::move(json));
}

void WatchDouble::send_raw(std::string text) { state_->post(State::Form::kRaw, std::move(text)); }

// Only marks the connections; they end on their next pass, so a test should wait for ended().
// Those still in the handshake are not touched.
void WatchDouble::drop() {
  std::lock_guard lock(state_->mu);
  for (auto& c : state_->live) c->drop = true;
}

int WatchDouble::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

int WatchDouble::hellos() const {
  std::lock_guard lock(state_->mu);
  return state_->hellos;
}

int WatchDouble::ended() const {
  std::lock_guard lock(state_->mu);
  return state_->ended;
}

std::vector<std::string> WatchDouble::received() const {
  std::lock_guard lock(state_->mu);
  return state_->received;
}

std::vector<std::string> WatchDouble::received(std::string_view type) const {
  std::vector<std::string> out;
  for (std::string& line : received()) {
    auto v = json_read(line);
    const JsonValue* t = v && v->is_object() ? v->find("t") : nullptr;
    if (t != nullptr && t->text == type) out.push_back(std::move(line));
  }
  return out;
}

// The predicate runs without the lock because it will usually call getters such as received(),
// which take the same mutex. A change between that check and the wait can be missed, which the 20
// ms limit makes up for. At the deadline the predicate gets one last try.
bool WatchDouble::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    std::unique_lock lock(state_->mu);
    if (state_->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace hv::testing
