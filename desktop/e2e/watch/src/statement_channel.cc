/*
 * Passes byte lines from one thread to another through a queue that both ends own jointly. Each
 * end marks itself gone under the queue's mutex when it is destroyed or assigned over, and the
 * other end finds that mark on its next call. Only the receiver ever waits, so only sending and
 * closing the sender signal the condition variable.
 */
#include "desktop/e2e/watch/src/statement_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/secure_wipe.h"

namespace hv::e2e {

struct StatementQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Bytes> lines;
  bool sender_gone = false;
  bool receiver_gone = false;
};

namespace {

void wipe(Bytes& b) {
  if (!b.empty()) secure_wipe(b.data(), b.size());
  b.clear();
}

void close_sender(std::shared_ptr<StatementQueue>& q) {
  if (!q) return;
  {
    std::lock_guard lock(q->mu);
    q->sender_gone = true;
  }
  // Wakes a receiver in the middle of its wait, so that it learns of the closing at once and not
  // at its time-out.
  q->cv.notify_all();
  q.reset();
}

void close_receiver(std::shared_ptr<StatementQueue>& q) {
  if (!q) return;
  {
    std::lock_guard lock(q->mu);
    q->receiver_gone = true;
    for (Bytes& b : q->lines) wipe(b);
    q->lines.clear();
  }
  // Only once unlocked: this may be the last reference, and the lock lives in the queue.
  q.reset();
}

}  // namespace

StatementSender& StatementSender::operator=(StatementSender&& other) noexcept {
  // Without this test a self-assignment would close the very channel it should keep.
  if (this != &other) {
    close_sender(q_);
    q_ = std::move(other.q_);
  }
  return *this;
}

StatementSender::~StatementSender() { close_sender(q_); }

bool StatementSender::send(Bytes line) {
  if (q_) {
    std::lock_guard lock(q_->mu);
    if (!q_->receiver_gone) {
      q_->lines.push_back(std::move(line));
      q_->cv.notify_one();
      return true;
    }
  }
  // Reached with no queue or with the receiver gone. The line has not been moved from in either
  // case, so its bytes are still here to wipe.
  wipe(line);
  return false;
}

StatementReceiver& StatementReceiver::operator=(StatementReceiver&& other) noexcept {
  if (this != &other) {
    close_receiver(q_);
    q_ = std::move(other.q_);
  }
  return *this;
}

StatementReceiver::~StatementReceiver() { close_receiver(q_); }

StatementReceiver::Take StatementReceiver::take(Bytes& line, std::chrono::milliseconds wait) {
  if (!q_) return Take::kClosed;
  std::unique_lock lock(q_->mu);
  q_->cv.wait_for(lock, wait, [&] { return !q_->lines.empty() || q_->sender_gone; });
  // Lines are looked at before sender_gone, so whatever was queued before the closing is still
  // delivered.
  if (!q_->lines.empty()) {
    line = std::move(q_->lines.front());
    q_->lines.pop_front();
    return Take::kLine;
  }
  return q_->sender_gone ? Take::kClosed : Take::kTimeout;
}

std::pair<StatementSender, StatementReceiver> statement_channel() {
  auto q = std::make_shared<StatementQueue>();
  return {StatementSender(q), StatementReceiver(q)};
}

}  // namespace hv::e2e
