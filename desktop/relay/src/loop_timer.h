// A timer of the link task's loop that calls back instead of being awaited,
// so the loop waits on its wake signal alone. A handler may run after the
// timer is gone (it was already due when the owning coroutine was destroyed):
// such a handler does nothing. [network]
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace hv::relay {

class LoopTimer {
 public:
  using TimePoint = boost::asio::steady_timer::time_point;

  explicit LoopTimer(boost::asio::any_io_executor ex)
      : timer_(std::move(ex)), live_(std::make_shared<bool>(true)) {}
  ~LoopTimer() { *live_ = false; }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Calls `fired` at `at`, at once when it has passed. Only one start may be
  // pending: the owner starts again from `fired` or after it ran.
  template <class F>
  void start_at(TimePoint at, F fired) {
    timer_.expires_at(at);
    timer_.async_wait([live = live_, fired = std::move(fired)](boost::system::error_code ec) mutable {
      if (!ec && *live) fired();
    });
  }
  TimePoint expiry() const { return timer_.expiry(); }
  // The clock the timer waits on.
  static TimePoint now() { return boost::asio::steady_timer::clock_type::now(); }

 private:
  boost::asio::steady_timer timer_;
  std::shared_ptr<bool> live_;
};

}  // namespace hv::relay
