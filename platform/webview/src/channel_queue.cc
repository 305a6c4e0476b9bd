/*
 * Holds messages for a reader that takes them as one byte stream, each behind a four-byte
 * little-endian word with its length and the descriptor mark. Writers add whole messages within
 * the limits on count and bytes; read may stop anywhere and go on from there. The ready callback
 * runs after the mutex is released, so it may call back into the queue.
 */
#include "platform/webview/channel_queue.h"

#include <algorithm>
#include <cstring>

namespace hv::platform {

ChannelQueue::ChannelQueue(size_t max_messages, size_t max_bytes)
    : max_messages_(max_messages), max_bytes_(max_bytes) {}

bool ChannelQueue::push(std::vector<uint8_t> message, bool descriptor) { return add(message, descriptor, true); }

bool ChannelQueue::push_quietly(std::vector<uint8_t> message, bool descriptor) {
  return add(message, descriptor, false);
}

bool ChannelQueue::add(std::vector<uint8_t>& message, bool descriptor, bool wake) {
  std::function<void()> notify;
  {
    MutexLock lock(mu_);
    // queued_len_ never exceeds max_bytes_, so the subtraction cannot wrap. A length reaching the
    // mark would mix with it in the header word.
    if (closed_ || queue_.size() >= max_messages_ || message.size() > max_bytes_ - queued_len_ ||
        message.size() >= kChannelDescriptorMark)
      return false;
    queued_len_ += message.size();
    const bool was_empty = queue_.empty();
    queue_.push_back(Entry{std::move(message), 0, descriptor ? kChannelDescriptorMark : 0});
    if (was_empty && wake) notify = on_ready_;
  }
  if (notify) notify();
  return true;
}

void ChannelQueue::wake_reader() {
  std::function<void()> notify;
  {
    MutexLock lock(mu_);
    if (!queue_.empty()) notify = on_ready_;
  }
  if (notify) notify();
}

size_t ChannelQueue::read(uint8_t* out, size_t out_len) {
  MutexLock lock(mu_);
  size_t n = 0;
  while (n < out_len && !queue_.empty()) {
    Entry& e = queue_.front();
    const size_t len = e.bytes.size();
    const uint32_t word = static_cast<uint32_t>(len) | e.mark;
    while (e.done < 4 && n < out_len) {
      out[n++] = static_cast<uint8_t>(word >> (8 * e.done));
      ++e.done;
    }
    // If the buffer filled up inside the header this wraps, but then out_len - n is 0 and nothing
    // is copied.
    const size_t body_done = e.done - 4;
    const size_t take = std::min(out_len - n, len - body_done);
    if (take > 0) std::memcpy(out + n, e.bytes.data() + body_done, take);
    n += take;
    e.done += take;
    if (e.done == len + 4) {
      queued_len_ -= len;
      queue_.pop_front();
    }
  }
  return n;
}

void ChannelQueue::set_on_ready(std::function<void()> on_ready) {
  MutexLock lock(mu_);
  on_ready_ = std::move(on_ready);
}

void ChannelQueue::close() {
  // Declared before the lock, so the messages are freed after the mutex is released.
  std::deque<Entry> dropped;
  MutexLock lock(mu_);
  closed_ = true;
  dropped.swap(queue_);
  queued_len_ = 0;
  on_ready_ = nullptr;
}

bool ChannelQueue::closed() const {
  MutexLock lock(mu_);
  return closed_;
}

bool ChannelQueue::empty() const {
  MutexLock lock(mu_);
  return queue_.empty();
}

}  // namespace hv::platform
