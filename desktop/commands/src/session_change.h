// The one queue of the steps that change which session the program is in. A
// join runs all its steps as one turn; a leave, a sign-out and the leave of
// an update install each run as one turn; turns run one at a time in the
// order they were posted, so a leave never runs between a join's steps and
// two joins never both end up in App. A turn that is not due yet waits in
// the queue, holding no thread: the end of one turn starts the next, which
// then runs where its owner put it (a join on a worker, a leave on its
// body's blocking-pool thread).
//
// Threads: [any]. The program has one App, and so one queue (tests with two
// Apps in one process share it; their session changes take turns).
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

namespace hv::commands {

class SessionChangeStrand {
 public:
  // Ends the turn; called once.
  using Done = std::function<void()>;
  // Called when the turn comes, on the thread that posted it (an idle queue)
  // or that ended the turn before; it hands its work on and returns at once.
  using Turn = std::function<void(Done done)>;

  void post(Turn turn);

 private:
  void finished();

  std::mutex mu_;
  bool busy_ = false;
  std::deque<Turn> waiting_;
};

SessionChangeStrand& session_change_strand();

// Runs `steps` on the calling thread once its turn has come, then ends the
// turn; its result. For bodies on the blocking pool, whose thread may wait.
template <class F>
std::invoke_result_t<F> session_change_run(F&& steps) {
  std::promise<SessionChangeStrand::Done> turn;
  std::future<SessionChangeStrand::Done> due = turn.get_future();
  session_change_strand().post([&turn](SessionChangeStrand::Done done) { turn.set_value(std::move(done)); });
  SessionChangeStrand::Done done = due.get();
  struct EndTurn {
    SessionChangeStrand::Done& done;
    ~EndTurn() { done(); }
  } end{done};
  return std::forward<F>(steps)();
}

}  // namespace hv::commands
