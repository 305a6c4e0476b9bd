// A bounded first-in first-out channel between any number of senders and one
// receiver. Sends are serialised by one sender lock: real-time producers only
// try it (busy, full and closed cost them the item), control senders wait for
// it and for room. The slots are made at creation, so a send moves the item
// in without allocating. The receiver waits with a time limit; a sender that
// notifies while the receiver is about to sleep only delays it to that limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "base/mutex.h"

namespace hv::recording {

enum class SendResult { kSent, kBusy, kFull, kClosed };
enum class RecvResult { kItem, kTimeout, kClosed };

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity), slots_(new std::optional<T>[capacity]) {}

  // [any] Never waits; moves from `item` only when it was sent.
  SendResult try_send(T& item) noexcept {
    std::unique_lock<std::mutex> lock(send_mu_, std::try_to_lock);
    if (!lock.owns_lock()) return SendResult::kBusy;
    return push_locked(item);
  }

  // Waits for the sender lock and for room; false when the receiver is gone.
  bool send(T item) {
    std::lock_guard<std::mutex> lock(send_mu_);
    for (;;) {
      const SendResult r = push_locked(item);
      if (r == SendResult::kSent) return true;
      if (r == SendResult::kClosed) return false;
      std::unique_lock<std::mutex> wait(wait_mu_);
      room_cv_.wait_for(wait, std::chrono::milliseconds(2));
    }
  }

  // [receiver] The oldest item, waiting at most `limit`. Closed once every
  // sender is gone and nothing is left.
  RecvResult recv_for(T& out, std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t tail = tail_.load(std::memory_order_relaxed);
      if (head_.load(std::memory_order_acquire) != tail) {
        std::optional<T>& slot = slots_[tail % capacity_];
        out = std::move(*slot);
        slot.reset();
        tail_.store(tail + 1, std::memory_order_release);
        room_cv_.notify_one();
        return RecvResult::kItem;
      }
      if (senders_gone_.load(std::memory_order_acquire)) {
        if (head_.load(std::memory_order_acquire) != tail) continue;
        return RecvResult::kClosed;
      }
      std::unique_lock<std::mutex> wait(wait_mu_);
      if (item_cv_.wait_until(wait, deadline, [&] {
            return head_.load(std::memory_order_acquire) != tail || senders_gone_.load(std::memory_order_acquire);
          })) {
        continue;
      }
      return RecvResult::kTimeout;
    }
  }

  // [any] Whether the receiver has taken every item sent so far.
  bool empty() const noexcept { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

  void close_senders() {
    senders_gone_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> wait(wait_mu_);
    item_cv_.notify_all();
  }
  void close_receiver() { receiver_gone_.store(true, std::memory_order_release); }

 private:
  SendResult push_locked(T& item) noexcept {
    if (receiver_gone_.load(std::memory_order_acquire)) return SendResult::kClosed;
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= capacity_) return SendResult::kFull;
    slots_[head % capacity_].emplace(std::move(item));
    head_.store(head + 1, std::memory_order_release);
    item_cv_.notify_one();
    return SendResult::kSent;
  }

  const size_t capacity_;
  std::unique_ptr<std::optional<T>[]> slots_;
  std::atomic<size_t> head_{0};  // written under send_mu_
  std::atomic<size_t> tail_{0};  // written by the receiver
  std::atomic<bool> senders_gone_{false};
  std::atomic<bool> receiver_gone_{false};
  std::mutex send_mu_;
  std::mutex wait_mu_;
  std::condition_variable item_cv_;
  std::condition_variable room_cv_;
};

// Closes the receiving side when the receiver's loop ends, however it ends
// (an exception included), so that no sender waits for room for ever.
template <class T>
class ReceiverScope {
 public:
  explicit ReceiverScope(BoundedChannel<T>& channel) : channel_(channel) {}
  ~ReceiverScope() { channel_.close_receiver(); }
  ReceiverScope(const ReceiverScope&) = delete;
  ReceiverScope& operator=(const ReceiverScope&) = delete;

 private:
  BoundedChannel<T>& channel_;
};

}  // namespace hv::recording
