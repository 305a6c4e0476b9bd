// One watcher's statement channel: the end-to-end link queues plain JSON lines
// (key statements, verdicts) for one watch connection, whose writer takes them
// and seals them. Unbounded, so queuing never blocks the link's poll. Either
// end closes the channel when it is dropped: a send after the receiver is
// gone fails, and the receiver learns that the sender is gone once the queue
// is empty. Queued lines hold key material and are wiped when dropped. [any]
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "base/bytes.h"

namespace hv::e2e {

struct StatementQueue;

class StatementSender {
 public:
  StatementSender() = default;
  explicit StatementSender(std::shared_ptr<StatementQueue> q) : q_(std::move(q)) {}
  StatementSender(StatementSender&&) noexcept = default;
  StatementSender& operator=(StatementSender&& other) noexcept;
  ~StatementSender();
  // Queues one line; false (the line wiped) when the receiver is gone.
  bool send(Bytes line);

 private:
  std::shared_ptr<StatementQueue> q_;
};

class StatementReceiver {
 public:
  enum class Take { kLine, kTimeout, kClosed };
  StatementReceiver() = default;
  explicit StatementReceiver(std::shared_ptr<StatementQueue> q) : q_(std::move(q)) {}
  StatementReceiver(StatementReceiver&&) noexcept = default;
  StatementReceiver& operator=(StatementReceiver&& other) noexcept;
  ~StatementReceiver();
  // Waits at most `wait` for a line. kClosed once the sender is gone and
  // every queued line was taken.
  Take take(Bytes& line, std::chrono::milliseconds wait);

 private:
  std::shared_ptr<StatementQueue> q_;
};

std::pair<StatementSender, StatementReceiver> statement_channel();

}  // namespace hv::e2e
