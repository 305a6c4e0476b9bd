#include "desktop/commands/run_blocking.h"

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

std::string answer_text(const platform::CommandReply& r) { return r.ok() ? *r : "error: " + r.error(); }

// A body that waits until the test opens its gate, then gives its result.
// The body holds the gate, which may outlive the test's body.
struct Gate : std::enable_shared_from_this<Gate> {
  std::mutex mu;
  bool open = false;
  bool done = false;
  hv::testing::Notifier changed;

  BlockingBody body(BodyResult result) {
    return [self = shared_from_this(), result] {
      EXPECT_TRUE(self->changed.wait([&] {
        std::lock_guard lock(self->mu);
        return self->open;
      }));
      {
        std::lock_guard lock(self->mu);
        self->done = true;
      }
      self->changed.notify();
      return result;
    };
  }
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
      run_blocking(f_.runtime(), std::move(request), "Sending", 20s, next_body_);
      ++entered_;
      notifier_.notify();
    });
  }
  ~RunBlockingTest() override { log_set_sink(nullptr); }

  std::future<platform::CommandReply> start(BlockingBody body) {
    next_body_ = std::move(body);
    const int before = entered_;
    auto reply = f_.shell().invoke({"main", "chat_send", "{}"});
    // Once the entry has returned, the body runs and the deadline is set.
    EXPECT_TRUE(notifier_.wait([&] { return entered_ > before; }));
    return reply;
  }
  static bool ready(std::future<platform::CommandReply>& f) { return f.wait_for(0s) == std::future_status::ready; }

  BridgeFixture f_;
  std::shared_ptr<hv::testing::LogCapture> log_ = std::make_shared<hv::testing::LogCapture>();
  hv::testing::Notifier notifier_;
  BlockingBody next_body_;
  std::atomic<int> entered_{0};
};

TEST_F(RunBlockingTest, AnswersTheBodysValueOrErrorTextAndLogsNothing) {
  const struct {
    BodyResult result;
    const char* want;
  } kCases[] = {
      {BodyResult::value(nlohmann::json{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})"},
      {BodyResult::none(), "null"},
      {BodyResult::error("signed_out"), "error: signed_out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    next_body_ = [r = c.result] { return r; };
    EXPECT_EQ(answer_text(f_.invoke("main", "chat_send")), c.want);
  }
  EXPECT_EQ(log_->lines(), std::vector<std::string>{});
}

TEST_F(RunBlockingTest, GivesUpAtTheLimitAndDropsTheLateResult) {
  auto gate = std::make_shared<Gate>();
  auto reply = start(gate->body(BodyResult::value(nlohmann::json{{"late", true}})));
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
  EXPECT_EQ(answer_text(f_.invoke("main", "chat_send")), "error: Sending failed - please try again");
  // The deadline comes later and answers nothing more.
  f_.runtime().advance(20s, 1s);
  EXPECT_EQ(log_->lines(), std::vector<std::string>{"HalvernSession Sending: task failed: disk on fire"});
}

TEST_F(RunBlockingTest, AThreadThatCannotStartFailsWithTheLabel) {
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
  second->release();
  ASSERT_EQ(second_reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(second_reply.get()), "2");
  EXPECT_FALSE(ready(first_reply));
  first->release();
  ASSERT_EQ(first_reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(first_reply.get()), "1");
}

}  // namespace
}  // namespace hv::commands
