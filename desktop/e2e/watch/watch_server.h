// The desktop end of the watch link: a DAW plug-in's loopback connection that
// the app link hands over with the op "e2e_watch". Both ends prove the
// app-link secret, derive one key per direction, the plug-in registers as a
// watcher of the session's end-to-end link, and sealed JSON lines flow both
// ways: key statements, verdicts and pings to the plug-in, pings and frame
// reports from it, "wipe" when the link drops the watcher.
// Threads: the handler and its writer loop run on the app link's connection
// thread; the reader runs on "hv-e2e-watch-rx". Each direction key is used by
// one thread only. Nothing is logged or shown; failures end the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_reader.h"
#include "base/random.h"
#include "base/result.h"
#include "desktop/e2e/aes_gcm.h"
#include "desktop/e2e/watch/src/statement_channel.h"
#include "desktop/e2e/watch/watch_hub.h"

namespace hv::e2e {

inline constexpr int kMaxWatchConnections = 16;
inline constexpr size_t kWatchProofLineMax = 512;
inline constexpr size_t kWatchHelloLineMax = 4096;
inline constexpr size_t kWatchLineMax = 65536;
inline constexpr size_t kWatchReadBuffer = 8192;
inline constexpr size_t kWatchSidMaxChars = 32;

enum class WatchError : uint8_t {
  kRefused,      // closed before registration (count, nonce, proof, hello, refused watcher)
  kIo,           // a socket call failed
  kInvalidData,  // a key could not be set up or a line could not be sealed
};

struct WatchServerOptions {
  Clock* clock = nullptr;    // the system clock when none
  Random* random = nullptr;  // the system's secure source when none
  // The whole handshake, from the hand-over to registration; each send too.
  std::chrono::milliseconds handshake_timeout{3000};
  std::chrono::milliseconds watch_timeout{15000};     // receive, while watching
  std::chrono::milliseconds ping_interval{5000};
};

// Watch connections being served now, process-wide.
int e2e_watch_conn_count();

// Serves one watch connection: owns `fd` (a connected stream socket) and
// closes it before returning. `secret` keys the proofs and the direction
// keys; it never travels. `hub` is the running session's end-to-end link,
// none when no session runs or it has no link. Blocks until the watch ends.
Status<WatchError> watch_socket_handler(int fd, std::string_view secret, std::shared_ptr<WatchHub> hub,
                                        const JsonValue& request, const WatchServerOptions& options = {});

// One direction of a connection: its key and line counter.
struct WatchDirection {
  AesGcmKey key;
  uint64_t counter = 0;
};

// A buffered reading side of a socket (kWatchReadBuffer bytes).
class WatchLineReader {
 public:
  explicit WatchLineReader(int fd) : fd_(fd) {}
  // Next byte; false at the end of the stream, on an error or a time-out,
  // or once `clock` reads `deadline` while a deadline is set.
  bool next(char& c);
  int fd() const { return fd_; }
  void set_deadline(Clock& clock, Clock::TimePoint deadline) {
    clock_ = &clock;
    deadline_ = deadline;
  }
  void clear_deadline() { clock_ = nullptr; }

 private:
  // Waits for bytes until the deadline; true when some may be read.
  bool wait_readable();

  int fd_;
  Clock* clock_ = nullptr;
  Clock::TimePoint deadline_{};
  char buf_[kWatchReadBuffer];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Reads up to and including the first newline, at most `limit` bytes in all,
// and returns the line without its newline (a carriage return stays). Fails
// with "line" when no newline comes within `limit` bytes or the stream ends,
// and with "utf8" when the line is not UTF-8.
Result<std::string, std::string_view> read_line_limited(WatchLineReader& in, size_t limit);

// The hello of a plug-in: nothing unless the text is a JSON object whose "t"
// is "hello". The sid is cut to its first 32 characters.
struct WatchHello {
  bool send_mode = false;
  std::string sid;
  bool operator==(const WatchHello&) const = default;
};
std::optional<WatchHello> watch_hello_read(std::string_view text);

// Set by the reader thread when it stops.
using ReaderDone = std::atomic<bool>;

// Body of "hv-e2e-watch-rx": reads, opens and hands lines to the hub until a
// line is too long, not UTF-8, does not open, the stream ends or the receive
// time-out passes; then sets `done` and closes the reader's descriptor (its
// own). The reader comes with what the handshake left in its buffer.
void watch_reader(std::unique_ptr<WatchLineReader> in, WatchDirection plugin_to_app, std::shared_ptr<WatchHub> hub, uint64_t watcher_id,
                  std::shared_ptr<ReaderDone> done);

// Seals and writes the link's lines, a ping every `ping_interval` of quiet,
// and "wipe" when the link closes the channel. Ends when the reader is done,
// after "wipe", or on a sealing (kInvalidData) or write (kIo) failure.
Status<WatchError> watch_writer_loop(WatchDirection& app_to_plugin, int fd, StatementReceiver& statements,
                                     const ReaderDone& done, Clock& clock, Clock::TimePoint& last_ping,
                                     std::chrono::milliseconds ping_interval);

}  // namespace hv::e2e
