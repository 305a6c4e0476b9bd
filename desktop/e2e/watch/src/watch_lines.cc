// Reading lines from the plug-in and its hello.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/utf8.h"
#include "desktop/e2e/watch/watch_server.h"

namespace hv::e2e {

// Waits until the socket has data or the deadline passes. The time left is worked out anew on each
// round, so a signal cannot stretch the wait.
bool WatchLineReader::wait_readable() {
  if (clock_ == nullptr) return true;  // the socket's own receive time-out bounds the read
  for (;;) {
    const Clock::TimePoint now = clock_->now();
    if (now >= deadline_) return false;
    // Rounding up matters: with 0.4 ms left, rounding down would give poll a zero wait and fail
    // just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Hands out one buffered byte and goes to the socket only when the buffer is used up, so the
// deadline is checked once per receive and not per byte.
bool WatchLineReader::next(char& c) {
  if (pos_ == len_) {
    ssize_t n;
    do {
      if (!wait_readable()) return false;
      n = ::recv(fd_, buf_, sizeof buf_, 0);
    } while (n < 0 && errno == EINTR);
    // Zero is the end of the stream; a negative result includes the socket's receive time-out.
    if (n <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
  }
  c = buf_[pos_++];
  return true;
}

Result<std::string, std::string_view> read_line_limited(WatchLineReader& in, size_t limit) {
  std::string line;
  char c;
  // The limit counts the newline: with a limit of 4, "abc" and its newline pass, while "abcd"
  // fills the line and fails before its newline is read.
  while (line.size() < limit) {
    if (!in.next(c)) return std::string_view("line");
    if (c == '\n') {
      if (!utf8_valid(line)) return std::string_view("utf8");
      return line;
    }
    line.push_back(c);
  }
  return std::string_view("line");
}

std::optional<WatchHello> watch_hello_read(std::string_view text) {
  auto v = json_read(text);
  if (!v || !v->is_object()) return std::nullopt;
  const JsonValue* t = v->find("t");
  if (!t || t->kind != JsonValue::Kind::kString || t->text != "hello") return std::nullopt;
  WatchHello hello;
  const JsonValue* mode = v->find("mode");
  // Anything but the exact string "send" leaves send_mode false, and the hello is still accepted.
  hello.send_mode = mode && mode->kind == JsonValue::Kind::kString && mode->text == "send";
  if (const JsonValue* sid = v->find("sid"); sid && sid->kind == JsonValue::Kind::kString) {
    // The cut counts characters, not bytes, so the result can be longer than the limit in bytes. A
    // missing or non-string sid stays empty.
    hello.sid = std::string(utf8_truncate_chars(sid->text, kWatchSidMaxChars));
  }
  return hello;
}

}  // namespace hv::e2e
