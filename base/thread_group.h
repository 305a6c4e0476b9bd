// ThreadGroup: threads with an owner. Each thread it starts is a
// std::jthread handed the group's stop token; join() asks them all to stop
// and waits for each, in the order they were started, and refuses later
// starts. The owner joins before the members its threads use are gone
// (App: first thing in its destructor), so a thread body may hold a plain
// reference to its owner. A body that blocks in a call a stop request
// cannot interrupt needs its own wake-up (a timeout, a socket shutdown).
//
// Threads: [any], except join() from one of the group's own threads, which
// would wait for itself (a checked fault).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/mutex.h"

namespace hv {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `body` (called with the group's stop token) on a thread named
  // `name`; false when the group has been joined or no thread could be made.
  bool spawn(std::string name, std::function<void(std::stop_token)> body) EXCLUDES(mu_);
  // The same for a body that ends by itself.
  bool spawn(std::string name, std::function<void()> body) EXCLUDES(mu_);

  // Takes a thread started elsewhere that ends by itself (one given up on
  // while it is still in a call that cannot be interrupted); join() waits
  // for it too. After join(), waits for it at once.
  void adopt(std::thread thread) EXCLUDES(mu_);

  // Raised by request_stop() and join(); every body gets this token.
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stop_requested() const { return stop_.stop_requested(); }
  void request_stop() { stop_.request_stop(); }

  // Asks every thread to stop, then waits for each in the order of their
  // starts. Safe to call more than once.
  void join() EXCLUDES(mu_, join_mu_);
  // As join(), for an owner that may be dropped on one of the group's own
  // threads (the last reference held by a body's captures): that thread is
  // not waited for but handed to at_exit(); it ends once its body returns.
  void join_or_hand_over() EXCLUDES(mu_, join_mu_);

  // Threads started and not yet ended.
  size_t running() const EXCLUDES(mu_);

  // The group joined when the process exits, for threads a caller gave up
  // on (a start that timed out while the thread's set-up call still runs):
  // adopt() them here, after telling them to end.
  static ThreadGroup& at_exit();

  // Sleeps about `d`, or less once `stop` is requested; true when the whole
  // time passed without a stop request.
  static bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration d);

 private:
  struct Member {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void reap_ended() REQUIRES(mu_);
  void join_all(bool hand_over_own) EXCLUDES(mu_, join_mu_);

  std::stop_source stop_;
  // Held for a whole join, so that a second join returns once all have ended.
  Mutex join_mu_;
  mutable Mutex mu_;
  bool joined_ GUARDED_BY(mu_) = false;
  std::list<Member> members_ GUARDED_BY(mu_);
  std::list<std::thread> adopted_ GUARDED_BY(mu_);
  std::list<std::jthread> handed_ GUARDED_BY(mu_);
};

}  // namespace hv
