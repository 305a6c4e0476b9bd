/*
 * Checks how a command's body, run on another thread, becomes one answer to the page: its value,
 * its error text, a failure text when it throws or cannot start, or a give-up text at its limit.
 * Limits run on the fixture's fake clock, which the tests move by hand, while replies from threads
 * are awaited in real time. The clock may move only after the command's entry has returned,
 * because the deadline is set by then. Gates hold bodies back, so a test decides whether the body
 * or the limit comes first. The log is compared as well, since some outcomes must write a line and
 * others none.
 */
#include "desktop/commands/run_blocking.h"

#include "desktop/commands/src/handler_entry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "base/log.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;
using bridge::BodyResult;
using hv::testing::BridgeFixture;

using hv::testing::answer_text;

// A body that waits until the test opens its gate, then gives its result.
// The body holds the gate, which may outlive the test's body.
struct Gate : std::enable_shared_from_this<Gate> {
  // Guards `open` and `done`, which the test and the body's thread both use.
  std::mutex mu;
  bool open = false;
  bool done = false;
  hv::testing::Notifier changed;

  BlockingBody body(BodyResult result) {
    // The gate must be owned by a shared_ptr for shared_from_this() to work; the copy in the body
    // keeps the mutex and notifier alive if the test drops the gate first.
    return [self = shared_from_this(), result] {
      // A wait that gives up is reported as a failure, yet the body still ends and marks itself
      // done.
      EXPECT_TRUE(self->changed.wait([&] {
        std::lock_guard lock(self->mu);
        return self->open;
      }));
      {
        std::lock_guard lock(self->mu);
        // Set before the return, so it shows that the body got past the gate, not that its result
        // has been dealt with.
        self->done = true;
      }
      self->changed.notify();
      return result;
    };
  }
  // The lock is dropped before the notify, since the waiting side's check takes the same lock.
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    changed.notify();
  }
  bool wait_done() {
    return changed.wait([&] {
      std::lock_guard lock(mu);
      return done;
    });
  }
};

class RunBlockingTest : public ::testing::Test {
 protected:
  RunBlockingTest() {
    log_set_sink(log_);
    // "chat_send" stands for any command: its entry runs the body the test gives.
    f_.dispatcher().set_entry("chat_send", [this](bridge::Request request) {
      // The count goes up only after run_blocking has returned, which is what start() waits for.
      run_blocking(f_.app(), std::move(request), "Sending", 20s, next_body_);
      ++entered_;
      notifier_.notify();
    });
  }
  // The sink is set for the whole process, so it is taken out when the test ends.
  ~RunBlockingTest() override { log_set_sink(nullptr); }

  // Invokes the command with this body and hands back the pending reply. The count is read before
  // the invoke: read later, it might already include this call, and the wait would not see it
  // rise. Once this returns, the entry is finished and the next body can be set.
  std::future<platform::CommandReply> start(BlockingBody body) {
    next_body_ = std::move(body);
    const int before = entered_;
    auto reply = f_.shell().invoke({"main", "chat_send", "{}"});
    // Once the entry has returned, the body runs and the deadline is set.
    EXPECT_TRUE(notifier_.wait([&] { return entered_ > before; }));
    return reply;
  }
  // A wait of zero only looks: false means that the reply has not come yet.
  static bool ready(std::future<platform::CommandReply>& f) { return f.wait_for(0s) == std::future_status::ready; }

  BridgeFixture f_;
  std::shared_ptr<hv::testing::LogCapture> log_ = std::make_shared<hv::testing::LogCapture>();
  hv::testing::Notifier notifier_;
  BlockingBody next_body_;
  std::atomic<int> entered_{0};
};

TEST_F(RunBlockingTest, AnswersTheBodysValueOrErrorTextAndLogsNothing) {
  // The first row's keys come back as a, b because the JSON object keeps them sorted. The bare
  // text "signed_out" gets a kind of its own, another such as "quota full" has kNone, and a
  // FailureText keeps the kind it was made with.
  const struct {
    BodyResult result;
    const char* want;
    ErrorKind kind;  // of a failure, which the frame passes on as it came
  } kCases[] = {
      {BodyResult::value(nlohmann::json{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})", ErrorKind::kNone},
      {BodyResult::none(), "null", ErrorKind::kNone},
      {BodyResult::error("signed_out"), "error: signed_out", ErrorKind::kSignedOut},
      {BodyResult::error(FailureText("No connection to hv.test right now.", ErrorKind::kNetwork)),
       "error: No connection to hv.test right now.", ErrorKind::kNetwork},
      {BodyResult::error("quota full"), "error: quota full", ErrorKind::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    next_body_ = [r = c.result] { return r; };
    const platform::CommandReply got = f_.invoke("main", "chat_send");
    EXPECT_EQ(answer_text(got), c.want);
    if (!got) {
      EXPECT_EQ(got.error().kind, c.kind);
    }
  }
  EXPECT_EQ(log_->lines(), std::vector<std::string>{});
}

TEST_F(RunBlockingTest, GivesUpAtTheLimitAndDropsTheLateResult) {
  auto gate = std::make_shared<Gate>();
  auto reply = start(gate->body(BodyResult::value(nlohmann::json{{"late", true}})));
  // 19.999 s pass without an answer and one more millisecond makes 20 s, so the limit is checked
  // from both sides.
  f_.runtime().advance(20s - 1ms, 1s);
  EXPECT_FALSE(ready(reply));
  f_.runtime().advance(1ms);
  ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(reply.get()), "error: Sending is not answering - please try again");
  EXPECT_EQ(log_->lines(), std::vector<std::string>{"HalvernSession Sending: no answer after 20 s"});
  // The body runs on to its end; its result reaches nobody.
  gate->release();
  ASSERT_TRUE(gate->wait_done());
  EXPECT_EQ(log_->lines().size(), 1u);
}

TEST_F(RunBlockingTest, ABodyThatThrowsFailsWithTheLabel) {
  next_body_ = []() -> BodyResult { throw std::runtime_error("disk on fire"); };
  const platform::CommandReply got = f_.invoke("main", "chat_send");
  // The page is told only the label; the exception's text goes to the log.
  EXPECT_EQ(answer_text(got), "error: Sending failed - please try again");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::kTaskFailed);
  // The deadline comes later and answers nothing more.
  f_.runtime().advance(20s, 1s);
  // Still one line after the deadline: the failure settled the call, so no "no answer" line
  // follows it.
  EXPECT_EQ(log_->lines(), std::vector<std::string>{"HalvernSession Sending: task failed: disk on fire"});
}

TEST_F(RunBlockingTest, AThreadThatCannotStartFailsWithTheLabel) {
  // The run time refuses the body's thread, so the body, which would have answered "null", does
  // not run. The page gets the same text as for a body that throws; the log tells the two apart.
  f_.runtime().fail_thread("hv-blocking");
  next_body_ = [] { return BodyResult::none(); };
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_send")), "error: Sending failed - please try again");
  EXPECT_EQ(log_->lines(),
            std::vector<std::string>{"HalvernSession Sending: task failed: thread start refused for hv-blocking"});
}

TEST_F(RunBlockingTest, OverlappingCallsAnswerInTheOrderTheirBodiesEnd) {
  auto first = std::make_shared<Gate>(), second = std::make_shared<Gate>();
  auto first_reply = start(first->body(BodyResult::value(1)));
  auto second_reply = start(second->body(BodyResult::value(2)));
  // The later call ends first and is answered while the earlier one is still pending, so replies
  // do not queue behind one another.
  second->release();
  ASSERT_EQ(second_reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(second_reply.get()), "2");
  EXPECT_FALSE(ready(first_reply));
  first->release();
  ASSERT_EQ(first_reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(first_reply.get()), "1");
}

TEST_F(RunBlockingTest, EveryTimedCommandGivesUpAtItsOwnLimitWithItsLabel) {
  // Each timed row of the table, through the entry its handler is made with.
  // door_api's handler appends the service's host to the label; no window
  // may call translate_room, so it is left to its own tests.
  size_t num_timed = 0;
  for (const bridge::CommandInfo& c : bridge::command_table()) {
    // Keeps the timed rows that the main window may call, as the invoke below comes from "main".
    if (c.kind != bridge::EntryKind::kTimed || !(c.windows & bridge::kMainWindow)) continue;
    ++num_timed;
    const std::string name(c.name), label(c.label);
    const auto limit_s = static_cast<int>(c.limit.count());
    SCOPED_TRACE(name);
    auto gate = std::make_shared<Gate>();
    // Only the body is the test's own; the limit and label checked below have to come from the row
    // of this name.
    bridge::CommandEntry entry =
        timed_entry(name, [&](AppPtr, bridge::Request&) -> MaybeBody { return gate->body(BodyResult::none()); });
    // Wrapped to count its return, as the fixture's entry does, so the clock moves only once the
    // deadline is set.
    ASSERT_TRUE(f_.dispatcher().set_entry(name, [&, entry](bridge::Request request) {
      entry(std::move(request));
      ++entered_;
      notifier_.notify();
    }));
    const int before = entered_;
    // The log grows from row to row, so this row's lines are those past this count.
    const size_t logged = log_->lines().size();
    auto reply = f_.shell().invoke({"main", name, "{}"});
    ASSERT_TRUE(notifier_.wait([&] { return entered_ > before; }));
    f_.runtime().advance(c.limit - 1ms, 1s);
    EXPECT_FALSE(ready(reply));
    EXPECT_EQ(log_->lines().size(), logged);
    f_.runtime().advance(1ms);
    ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
    const platform::CommandReply got = reply.get();
    EXPECT_EQ(answer_text(got), "error: " + label + " is not answering - please try again");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::kNotAnswering);
    // Held in one copy so that both iterators below belong to the same vector.
    const std::vector<std::string> lines = log_->lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + logged, lines.end()),
              std::vector<std::string>{"HalvernSession " + label + ": no answer after " + std::to_string(limit_s) +
                                       " s"});
    // Lets this row's body end before the next row begins.
    gate->release();
    ASSERT_TRUE(gate->wait_done());
  }
  // Fails if the filter let no row through, when the loop would have checked nothing.
  EXPECT_GT(num_timed, 0u);
}
TEST_F(RunBlockingTest, AResultReadyWhenTheDeadlineComesIsDelivered) {
  auto gate = std::make_shared<Gate>();
  auto reply = start(gate->body(BodyResult::value(7)));
  // The clock reaches the deadline; the body ends before its timer runs.
  f_.runtime().fake_clock().advance(20s);
  gate->release();
  ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  // The timer, due by now, finds the call already answered: the reply stays 7 and no give-up line
  // is logged.
  f_.runtime().run_due();
  EXPECT_EQ(answer_text(reply.get()), "7");
  EXPECT_EQ(log_->lines(), std::vector<std::string>{});
}

TEST_F(RunBlockingTest, StalledBodiesLeaveRoomForTheNextCommand) {
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<std::future<platform::CommandReply>> stalled;
  // Eight bodies block at once. If commands shared eight threads or fewer, the ninth could not
  // start while these are held, and its invoke would not get its value.
  for (int i = 0; i < 8; ++i) {
    gates.push_back(std::make_shared<Gate>());
    stalled.push_back(start(gates.back()->body(BodyResult::value(i))));
  }
  next_body_ = [] { return BodyResult::value("ninth"); };
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_send")), R"("ninth")");
  for (auto& reply : stalled) EXPECT_FALSE(ready(reply));
  for (auto& gate : gates) gate->release();
  // Each reply must carry its own body's number, the first "0" and the last "7", so no results
  // were swapped between calls.
  for (size_t i = 0; i < stalled.size(); ++i) {
    ASSERT_EQ(stalled[i].wait_for(hv::testing::kWaitBound), std::future_status::ready);
    EXPECT_EQ(answer_text(stalled[i].get()), std::to_string(i));
  }
}

TEST(RunUntimedTest, AnswersTheResultOrTheFailureAndLogsNothing) {
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  BridgeFixture f;
  BlockingBody next;
  // Captures `next` by reference, so this one entry runs whichever body the loop has set last.
  f.dispatcher().set_entry("signout", untimed_entry([&](AppPtr, bridge::Request&) -> MaybeBody { return next; }));
  const struct {
    const char* name;
    BlockingBody body;
    const char* want;
  } kCases[] = {
      {"value", [] { return BodyResult::value(nlohmann::json{{"status", "pending"}}); }, R"({"status":"pending"})"},
      {"error text", [] { return BodyResult::error("signed_out"); }, "error: signed_out"},
      {"throws", []() -> BodyResult { throw std::runtime_error("disk on fire"); }, "error: disk on fire"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    next = c.body;
    // Here a thrown exception's own text reaches the page, where a timed command answers with its
    // label and logs the text instead.
    EXPECT_EQ(answer_text(f.invoke("main", "signout")), c.want);
  }
  // No limit runs: the run time holds no timer.
  EXPECT_EQ(f.runtime().num_tasks(), 0u);
  EXPECT_EQ(log->lines(), std::vector<std::string>{});
  log_set_sink(nullptr);
}

}  // namespace
}  // namespace hv::commands
