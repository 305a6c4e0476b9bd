// The queue of one binary channel from the core to a page: messages in the
// order sent, each framed by its length (4 bytes, little-endian) in the
// byte stream the page reads. Bounded in messages and bytes: a push into a
// full or closed queue fails and drops that message; the queue stays usable.
// [any]: pushes from the core's threads, reads from the shell's stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/mutex.h"

namespace hv::platform {

inline constexpr size_t kChannelMaxMessages = 64;
inline constexpr size_t kChannelMaxBytes = size_t{96} << 20;  // ten 1080p RGBA pictures
// Set in the length word of a message that stands for another one, held
// outside the stream (the shell's shared ring); the page turns it back.
inline constexpr uint32_t kChannelDescriptorMark = 0x80000000;

class ChannelQueue {
 public:
  ChannelQueue(size_t max_messages = kChannelMaxMessages, size_t max_bytes = kChannelMaxBytes);

  // False when the queue is closed, holds `max_messages`, or would hold more
  // than `max_bytes` of messages with this one. A `descriptor` carries
  // kChannelDescriptorMark in its length word.
  bool push(std::vector<uint8_t> message, bool descriptor = false);
  // As push(), but a reader waiting for bytes is not woken for the message
  // until wake_reader() (one reading already may read it at once).
  bool push_quietly(std::vector<uint8_t> message, bool descriptor = false);
  // Wakes a reader waiting for bytes, when there are some.
  void wake_reader();
  // Copies up to `out_len` bytes of the framed stream into `out`; 0 when
  // nothing is queued.
  size_t read(uint8_t* out, size_t out_len);
  // Called after each push that found the queue empty (outside the lock), so
  // a waiting reader can read again.
  void set_on_ready(std::function<void()> on_ready);
  // Drops what is queued; every later push fails.
  void close();
  bool closed() const;
  bool empty() const;

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    size_t done = 0;  // of the 4 length bytes and then the message
    uint32_t mark = 0;
  };

  bool add(std::vector<uint8_t>& message, bool descriptor, bool wake);

  const size_t max_messages_, max_bytes_;
  mutable Mutex mu_;
  std::deque<Entry> queue_ GUARDED_BY(mu_);
  size_t queued_len_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  std::function<void()> on_ready_ GUARDED_BY(mu_);
};

}  // namespace hv::platform
