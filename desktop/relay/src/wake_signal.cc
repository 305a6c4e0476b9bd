#include "desktop/relay/src/wake_signal.h"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "desktop/relay/src/doorbell.h"
#include "desktop/relay/src/wake_wait.h"

namespace hv::relay {

namespace asio = boost::asio;
using boost::system::error_code;

struct WakeSignal::Waiter {
  asio::any_completion_handler<void(error_code)> handler;
  asio::any_io_executor ex;
  asio::cancellation_slot slot;
  Doorbell* bell = nullptr;  // the loop's, where it has one: a wake from another thread goes through it
};

namespace {

// Runs the handler on its own executor; the slot is cleared there, on the
// thread that may emit cancellation, before the handler runs.
void complete(std::shared_ptr<WakeSignal::Waiter> w, error_code ec) {
  auto ex = w->ex;
  asio::post(ex, [w = std::move(w), ec]() mutable {
    if (w->slot.is_connected()) w->slot.clear();
    auto handler = std::move(w->handler);
    std::move(handler)(ec);
  });
}

// The same from any thread: through the loop's doorbell where it has one.
void complete_from_any_thread(std::shared_ptr<WakeSignal::Waiter> w) {
  if (Doorbell* bell = w->bell) {
    bell->ring([w = std::move(w)]() mutable { complete(std::move(w), {}); });
  } else {
    complete(std::move(w), {});
  }
}

}  // namespace

// A signal outlives its waits while its run time runs; waits still stored
// here belong to a run time that is shutting down, so they are dropped (which
// frees their coroutines) rather than posted to it.
WakeSignal::~WakeSignal() = default;

void WakeSignal::notify() {
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    MutexLock lock(mu_);
    if (mode_ == Mode::kLatch) {
      pending_ = true;
      wake.swap(waiters_);
    } else if (waiters_.empty()) {
      pending_ = true;
    } else {
      wake.push_back(std::move(waiters_.front()));
      waiters_.erase(waiters_.begin());
    }
  }
  for (auto& w : wake) complete_from_any_thread(std::move(w));
}

bool WakeSignal::pending() const {
  MutexLock lock(mu_);
  return pending_;
}

void WakeSignal::forget() {
  MutexLock lock(mu_);
  if (mode_ == Mode::kNotifyOne) pending_ = false;
}

void WakeSignalAccess::start(WakeSignal& signal, asio::any_completion_handler<void(error_code)> handler,
                             asio::any_io_executor ex, asio::cancellation_slot slot) {
  asio::execution_context& context = asio::query(ex, asio::execution::context);
  Doorbell* bell = asio::has_service<Doorbell>(context) ? &asio::use_service<Doorbell>(context) : nullptr;
  auto w = std::make_shared<WakeSignal::Waiter>(
      WakeSignal::Waiter{std::move(handler), std::move(ex), slot, bell});
  {
    MutexLock lock(signal.mu_);
    if (signal.pending_) {
      if (signal.mode_ == WakeSignal::Mode::kNotifyOne) signal.pending_ = false;
    } else {
      if (slot.is_connected()) {
        std::weak_ptr<WakeSignal::Waiter> weak = w;
        slot.assign([&signal, weak](asio::cancellation_type) {
          auto w = weak.lock();
          if (!w) return;
          bool found = false;
          {
            MutexLock lock(signal.mu_);
            auto& list = signal.waiters_;
            for (auto it = list.begin(); it != list.end(); ++it) {
              if (*it == w) {
                list.erase(it);
                found = true;
                break;
              }
            }
          }
          if (found) complete(std::move(w), asio::error::operation_aborted);
        });
      }
      signal.waiters_.push_back(std::move(w));
      return;
    }
  }
  complete(std::move(w), {});
}

}  // namespace hv::relay
