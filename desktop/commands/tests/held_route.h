// A route of the service double that holds each request until the test
// opens it, then answers `reply`. Its state is shared with the route, which
// the double's thread may still be leaving when the test ends.
#pragma once

#include <memory>
#include <mutex>

#include "testing/notifier.h"
#include "testing/service/service_double.h"

namespace hv::commands {

class HeldRoute {
 public:
  explicit HeldRoute(hv::testing::ScriptedReply reply) : state_(std::make_shared<State>()) { state_->reply = reply; }

  hv::testing::Route route() const {
    return [s = state_](const hv::testing::HttpExchange&) {
      {
        std::lock_guard lock(s->mu);
        s->reached = true;
      }
      s->changed.notify();
      (void)s->changed.wait([&] {
        std::lock_guard lock(s->mu);
        return s->open;
      });
      return s->reply;
    };
  }
  // Until a request has reached the route.
  bool wait_reached() const {
    return state_->changed.wait([s = state_] {
      std::lock_guard lock(s->mu);
      return s->reached;
    });
  }
  void open() const {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->changed.notify();
  }

 private:
  struct State {
    std::mutex mu;
    bool reached = false, open = false;
    hv::testing::ScriptedReply reply;
    hv::testing::Notifier changed;
  };
  std::shared_ptr<State> state_;
};

}  // namespace hv::commands
