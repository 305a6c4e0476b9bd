/*
 * A mutex-guarded queue with a condition variable, from which the receiver takes messages in the
 * order they were posted.
 */
#include "desktop/translate/src/translator_inbox.h"

namespace hv::translate {

bool TranslatorInbox::post(TranslatorMsg msg) {
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

std::optional<TranslatorMsg> TranslatorInbox::receive_until(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mu_);
  while (queue_.empty() && !closed_) {
    // Spurious wakes loop back to waiting, and a message that lands just as the deadline passes is
    // still returned.
    if (cv_.wait_until(mu_, deadline) == std::cv_status::timeout && queue_.empty()) return std::nullopt;
  }
  if (queue_.empty()) return std::nullopt;
  TranslatorMsg msg = std::move(queue_.front());
  queue_.pop_front();
  return msg;
}

bool TranslatorInbox::is_closed() {
  MutexLock lock(mu_);
  return closed_;
}

void TranslatorInbox::close() {
  std::deque<TranslatorMsg> dropped;
  {
    MutexLock lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
}

}  // namespace hv::translate
