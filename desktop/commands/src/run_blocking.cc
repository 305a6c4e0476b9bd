#include "desktop/commands/run_blocking.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/mutex.h"

namespace hv::commands {
namespace {

// The one call both the body and the timer may answer; the first wins.
class PendingCall {
 public:
  explicit PendingCall(bridge::Request request) : request_(std::move(request)) {}

  // Answers with what `make` gives, unless answered before.
  template <class Make>
  void answer_once(Make&& make) {
    MutexLock lock(mu_);
    if (!request_) return;
    bridge::Request request = std::move(*request_);
    request_.reset();
    std::forward<Make>(make)(request);
  }

 private:
  Mutex mu_;
  std::optional<bridge::Request> request_ GUARDED_BY(mu_);
};

// Runs `body` on the pool: its result goes to `done`, a throw's text (or the
// pool's refusal) to `failed`.
template <class Done, class Failed>
void post_body(shell::App& app, BlockingBody body, Done done, Failed failed) {
  Status<std::string> posted = app.runtime.blocking->post([body = std::move(body), done, failed] {
    std::optional<bridge::BodyResult> result;
    try {
      result = body();
    } catch (const std::exception& e) {
      return failed(e.what());
    } catch (...) {
      return failed("unknown exception");
    }
    done(std::move(*result));
  });
  if (!posted) failed(posted.error());
}

}  // namespace

BlockingBody null_on_failure(BlockingBody body) {
  return [body = std::move(body)] {
    try {
      return body();
    } catch (...) {
      return bridge::BodyResult::none();
    }
  };
}

std::string not_answering_text(std::string_view label) {
  return std::string(label) + " is not answering - please try again";
}

std::string task_failed_text(std::string_view label) {
  return std::string(label) + " failed - please try again";
}

void run_blocking(shell::App& app, bridge::Request request, std::string label, std::chrono::seconds limit,
                  BlockingBody body) {
  auto call = std::make_shared<PendingCall>(std::move(request));
  // The deadline is set before the body starts, so that no clock moves past
  // a deadline not yet set. Its first tick comes at once; the second is it.
  app.runtime.session->spawn_interval(std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                                      [call, label, limit, first = true]() mutable {
                                        if (first) {
                                          first = false;
                                          return true;
                                        }
                                        call->answer_once([&](bridge::Request& r) {
                                          log_error(shell::kLogTarget, "{}: no answer after {} s", label,
                                                    limit.count());
                                          r.fail(FailureText(not_answering_text(label), ErrorKind::kNotAnswering));
                                        });
                                        return false;
                                      });
  post_body(
      app, std::move(body),
      [call](bridge::BodyResult result) {
        call->answer_once([&](bridge::Request& r) { r.answer(std::move(result)); });
      },
      [call, label](const std::string& what) {
        call->answer_once([&](bridge::Request& r) {
          log_error(shell::kLogTarget, "{}: task failed: {}", label, what);
          r.fail(FailureText(task_failed_text(label), ErrorKind::kTaskFailed));
        });
      });
}

void run_untimed(shell::App& app, bridge::Request request, BlockingBody body) {
  auto call = std::make_shared<PendingCall>(std::move(request));
  post_body(
      app, std::move(body),
      [call](bridge::BodyResult result) {
        call->answer_once([&](bridge::Request& r) { r.answer(std::move(result)); });
      },
      [call](const std::string& what) { call->answer_once([&](bridge::Request& r) { r.fail(what); }); });
}

}  // namespace hv::commands
