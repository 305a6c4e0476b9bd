/*
 * Keeps a set of threads that share one stop source and are joined together. A spawned thread
 * raises a flag as its last step, which lets later spawns join and drop it without waiting for its
 * work. Joining first requests the stop, then moves the lists out under mu_ and waits with mu_
 * released, so members can still call into the group meanwhile. Once joined_ is set, spawn refuses
 * and adopt joins the given thread on the caller.
 */
#include "base/thread_group.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/check.h"
#include "base/thread_name.h"

namespace hv {

bool ThreadGroup::spawn(std::string name, std::function<void()> body) {
  return spawn(std::move(name), [body = std::move(body)](std::stop_token) { body(); });
}

bool ThreadGroup::spawn(std::string name, std::function<void(std::stop_token)> body) {
  MutexLock lock(mu_);
  if (joined_) return false;
  reap_ended();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    // The lambda takes no parameter, so std::jthread passes it no token of its own: the body sees
    // the group's stop_, and one request reaches all members.
    std::jthread thread([name = std::move(name), body = std::move(body), ended, stop = stop_.get_token()] {
      if (!name.empty()) set_current_thread_name(name);
      body(stop);
      ended->store(true, std::memory_order_release);
    });
    members_.push_back({std::move(thread), std::move(ended)});
  } catch (const std::system_error&) {
    // The system could not start a thread; name and body have been moved from by now, so the
    // caller cannot retry with them.
    return false;
  }
  return true;
}

void ThreadGroup::adopt(std::thread thread) {
  if (!thread.joinable()) return;
  {
    MutexLock lock(mu_);
    if (!joined_) {
      adopted_.push_back(std::move(thread));
      return;
    }
  }
  // A thread that joins itself would deadlock.
  HV_CHECK(thread.get_id() != std::this_thread::get_id());
  thread.join();
}

void ThreadGroup::reap_ended() {
  // Threads that have ended are joined here, so that a long-lived group
  // (one thread per connection or command) does not grow.
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->ended->load(std::memory_order_acquire)) {
      it->thread.join();
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadGroup::join() { join_all(false); }

void ThreadGroup::join_or_hand_over() { join_all(true); }

void ThreadGroup::join_all(bool hand_over_own) {
  stop_.request_stop();
  // A second caller waits here until the first has joined everything, then finds the lists empty.
  MutexLock joining(join_mu_);
  std::list<Member> members;
  std::list<std::thread> adopted;
  std::list<std::jthread> handed;
  {
    MutexLock lock(mu_);
    joined_ = true;
    members.swap(members_);
    adopted.swap(adopted_);
    handed.swap(handed_);
  }
  for (Member& m : members) {
    // A member that ends its own group cannot join itself, so its handle moves to the at_exit
    // group, which joins it later.
    if (hand_over_own && m.thread.get_id() == std::this_thread::get_id()) {
      ThreadGroup& last = at_exit();
      HV_CHECK(&last != this);
      MutexLock lock(last.mu_);
      last.handed_.push_back(std::move(m.thread));
      continue;
    }
    HV_CHECK(m.thread.get_id() != std::this_thread::get_id());
    if (m.thread.joinable()) m.thread.join();
  }
  for (std::jthread& t : handed) {
    HV_CHECK(t.get_id() != std::this_thread::get_id());
    t.join();
  }
  for (std::thread& t : adopted) {
    HV_CHECK(t.get_id() != std::this_thread::get_id());
    t.join();
  }
}

size_t ThreadGroup::running() const {
  MutexLock lock(mu_);
  size_t n = 0;
  for (const Member& m : members_) n += m.ended->load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

ThreadGroup& ThreadGroup::at_exit() {
  static ThreadGroup group;
  return group;
}

bool ThreadGroup::sleep_for(std::stop_token stop, std::chrono::steady_clock::duration d) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate is constantly false, so only the timeout or a stop ends the wait, spurious
  // wake-ups aside; true means the full time passed without a stop.
  return !woken.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace hv
