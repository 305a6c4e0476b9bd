// The watch connection: handshake, registration, reader thread and writer loop.
#include "desktop/e2e/watch/watch_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/secure_wipe.h"
#include "base/thread_name.h"
#include "desktop/e2e/watch_crypto.h"

namespace hv::e2e {
namespace {

// Places taken by connections in the whole process, including those still in their handshake.
std::atomic<int> g_watch_connections{0};

// Decrements the connection count and closes the socket on every way out.
struct ConnectionGuard {
  // Owned by the guard from its construction on, so no return path of the handler closes it
  // itself.
  int fd;
  ~ConnectionGuard() {
    if (fd >= 0) ::close(fd);
    g_watch_connections.fetch_sub(1, std::memory_order_acq_rel);
  }
};

// Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that could end the process.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Seals `plain`, then writes the line and its newline.
Status<WatchError> write_sealed(WatchDirection& dir, int fd, ByteSpan plain) {
  auto line = watch_line_seal(dir.key, dir.counter, plain);
  if (!line) return WatchError::kInvalidData;
  // Advanced as soon as the line is sealed, even if the write then fails, so no counter value
  // seals two lines under one key.
  ++dir.counter;
  line->push_back('\n');
  const bool ok = write_all(fd, *line);
  secure_wipe(line->data(), line->size());
  if (!ok) return WatchError::kIo;
  return {};
}

Status<WatchError> write_sealed(WatchDirection& dir, int fd, std::string_view plain) {
  return write_sealed(dir, fd, as_bytes(plain));
}

// Null stands for three cases alike: not an object, no such member, or a member that is not a
// string.
const JsonValue* string_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->kind == JsonValue::Kind::kString ? m : nullptr;
}

}  // namespace

int e2e_watch_conn_count() { return g_watch_connections.load(std::memory_order_acquire); }

// Body of the reader thread. It owns its descriptor and its direction's key and counter, so it
// shares no cipher state with the writer. It ends on a closed or silent socket, an overlong or
// non-UTF-8 line, or a line that does not open, and then reports through `done`.
void watch_reader(std::unique_ptr<WatchLineReader> in, WatchDirection plugin_to_app, std::shared_ptr<WatchHub> hub,
                  uint64_t watcher_id, std::shared_ptr<ReaderDone> done) {
  set_current_thread_name("hv-e2e-watch-rx");
  for (;;) {
    auto line = read_line_limited(*in, kWatchLineMax);
    if (!line) break;
    auto plain = watch_line_open(plugin_to_app.key, plugin_to_app.counter, *line);
    if (!plain) break;
    // Advances only after a line has opened, to stay in step with the sender. It comes before the
    // JSON check, so a genuine line that is not JSON is skipped without upsetting the ones that
    // follow.
    ++plugin_to_app.counter;
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (auto value = json_read(text)) hub->watcher_message(watcher_id, *value);
  }
  // The writer loop polls this flag when its queue is idle and returns once it is set.
  done->store(true, std::memory_order_release);
  ::close(in->fd());
  hub.reset();
}

Status<WatchError> watch_writer_loop(WatchDirection& app_to_plugin, int fd, StatementReceiver& statements,
                                     const ReaderDone& done, Clock& clock, Clock::TimePoint& last_ping,
                                     std::chrono::milliseconds ping_interval) {
  using namespace std::chrono_literals;
  for (;;) {
    Bytes line;
    // The short wait bounds how long an idle loop takes to notice that the reader has ended or
    // that a ping is due.
    switch (statements.take(line, 100ms)) {
      case StatementReceiver::Take::kLine: {
        Status<WatchError> s = write_sealed(app_to_plugin, fd, line);
        // Wiped before the status is looked at, so the plain text is cleared on a failed write
        // too.
        secure_wipe(line.data(), line.size());
        if (!s) return s;
        break;
      }
      // Reported only after the queue has been emptied, so the wipe message follows every
      // statement. Its write result does not matter, as the watch ends either way.
      case StatementReceiver::Take::kClosed:
        (void)write_sealed(app_to_plugin, fd, std::string_view(R"({"t":"wipe"})"));
        return {};
      case StatementReceiver::Take::kTimeout: {
        if (done.load(std::memory_order_acquire)) return {};
        const Clock::TimePoint now = clock.now();
        // The first comparison keeps a clock that stepped back from producing an interval. With a
        // last ping at 10 s and an interval of 5 s, the next goes out at 15 s or later.
        if (now >= last_ping && now - last_ping >= ping_interval) {
          last_ping = now;
          if (Status<WatchError> s = write_sealed(app_to_plugin, fd, std::string_view(R"({"t":"ping"})")); !s) {
            return s;
          }
        }
        break;
      }
    }
  }
}

// Runs a whole connection on the calling thread. The order is fixed: take a place, read the nonce,
// exchange proofs, derive keys, read the sealed hello, register, then write until the watch ends.
// The hub hears of a watcher only after its proof has matched.
Status<WatchError> watch_socket_handler(int fd, std::string_view secret, std::shared_ptr<WatchHub> hub,
                                        const JsonValue& request, const WatchServerOptions& options) {
  // Adding first and judging the earlier value lets two simultaneous arrivals never share the last
  // place. With a limit of 16 the seventeenth reads 16 and is refused, and the guard gives its
  // place back.
  const int before = g_watch_connections.fetch_add(1, std::memory_order_acq_rel);
  ConnectionGuard guard{fd};
  if (before >= kMaxWatchConnections) return WatchError::kRefused;

  const JsonValue* np_text = string_member(request, "np");
  const auto np = np_text ? watch_nonce_decode(np_text->text) : std::nullopt;
  if (!np) return WatchError::kRefused;

  Random& random = options.random ? *options.random : SystemRandom::instance();
  Clock& clock = options.clock ? *options.clock : SystemClock::instance();
  // One deadline for every read up to registration: a peer trickling its
  // lines a byte at a time must not hold a place for longer.
  const Clock::TimePoint handshake_deadline = clock.now() + options.handshake_timeout;
  std::array<uint8_t, 16> na;
  // A new nonce for each connection means that a plug-in proof recorded earlier does not match
  // this one.
  random.fill(na);
  const int one = 1;
  if (!set_timeout(fd, SO_RCVTIMEO, options.handshake_timeout) ||
      !set_timeout(fd, SO_SNDTIMEO, options.handshake_timeout) ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    return WatchError::kIo;
  }
  // The reader gets a descriptor of its own; the socket and its time-outs are shared.
  const int read_fd = ::dup(fd);
  if (read_fd < 0) return WatchError::kIo;
  // Closes the reader's descriptor unless the reader thread took it over.
  struct ReadSide {
    std::unique_ptr<WatchLineReader> in;
    ~ReadSide() {
      if (in) ::close(in->fd());
    }
  } read_side{std::make_unique<WatchLineReader>(read_fd)};
  WatchLineReader& in = *read_side.in;
  in.set_deadline(clock, handshake_deadline);

  const Mac32 app_mac = watch_app_proof(secret, *np, na);
  const std::string challenge = R"({"mac":")" + hex_lower(app_mac) + R"(","na":")" + hex_lower(na) + "\"}\n";
  if (!write_all(fd, challenge)) return WatchError::kIo;

  auto proof_line = read_line_limited(in, kWatchProofLineMax);
  if (!proof_line) return WatchError::kRefused;
  auto proof = json_read(*proof_line);
  if (!proof) return WatchError::kRefused;
  const JsonValue* mac = string_member(*proof, "mac");
  // A mac that is missing or not a string is refused like a wrong one.
  if (!hex_mac_matches(watch_plugin_proof(secret, *np, na), mac ? std::string_view(mac->text) : "")) {
    return WatchError::kRefused;
  }

  auto keys = watch_keys_derive(secret, *np, na);
  if (!keys) return WatchError::kInvalidData;
  // Each direction has its own key and starts at counter 0, as the peer's must.
  WatchDirection app_to_plugin{std::move(keys->app_to_plugin), 0};
  WatchDirection plugin_to_app{std::move(keys->plugin_to_app), 0};

  auto hello_line = read_line_limited(in, kWatchHelloLineMax);
  if (!hello_line) return WatchError::kRefused;
  auto hello_plain = watch_line_open(plugin_to_app.key, plugin_to_app.counter, *hello_line);
  if (!hello_plain) return WatchError::kRefused;
  // The hello used counter 0, so the reader thread takes over at 1.
  ++plugin_to_app.counter;
  const auto hello =
      watch_hello_read(std::string_view(reinterpret_cast<const char*>(hello_plain->data()), hello_plain->size()));
  if (!hello) return WatchError::kRefused;

  std::optional<WatcherRegistration> reg;
  if (hub) reg = hub->register_watcher(hello->send_mode, hello->sid);
  if (!reg) {
    (void)write_sealed(app_to_plugin, fd, std::string_view(R"({"t":"none"})"));
    return WatchError::kRefused;
  }

  const uint64_t id = reg->id;
  in.clear_deadline();  // from here the reader's receive time-out bounds each read
  // Set on fd but effective for the reader as well, since both descriptors refer to one socket.
  // From registration on, each failing return has to unregister the watcher first.
  if (!set_timeout(fd, SO_RCVTIMEO, options.watch_timeout)) {
    hub->unregister_watcher(id);
    return WatchError::kIo;
  }
  auto done = std::make_shared<ReaderDone>(false);
  std::thread reader;
  try {
    // Moving read_side.in hands the descriptor to the thread, so ReadSide no longer closes it, and
    // `in` must not be used after this line.
    reader = std::thread(watch_reader, std::move(read_side.in), std::move(plugin_to_app), hub, id, done);
  } catch (const std::system_error&) {
    hub->unregister_watcher(id);
    return WatchError::kIo;
  }

  // Starting from now puts the first ping a full interval after registration.
  Clock::TimePoint last_ping = clock.now();
  Status<WatchError> result =
      watch_writer_loop(app_to_plugin, fd, reg->statements, *done, clock, last_ping, options.ping_interval);
  // Unregister first so the link stops queuing; shutting down wakes the reader.
  hub->unregister_watcher(id);
  ::shutdown(fd, SHUT_RDWR);
  // The join has to come before the return, because destroying a thread that is still joinable
  // terminates the process.
  reader.join();
  return result;
}

}  // namespace hv::e2e
