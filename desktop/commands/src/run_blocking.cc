#include "desktop/commands/run_blocking.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/mutex.h"

namespace hv::commands {
namespace {

constexpr const char* kLogTarget = "HalvernSession";

// The one call both the body and the timer may answer; the first wins.
class PendingCall {
 public:
  explicit PendingCall(bridge::Request request) : request_(std::move(request)) {}

  // Answers with what `make` gives, unless answered before; true when it answered.
  template <class Make>
  bool answer_once(Make&& make) {
    MutexLock lock(mu_);
    if (!request_) return false;
    bridge::Request request = std::move(*request_);
    request_.reset();
    std::forward<Make>(make)(request);
    return true;
  }

 private:
  Mutex mu_;
  std::optional<bridge::Request> request_ GUARDED_BY(mu_);
};

}  // namespace

std::string not_answering_text(std::string_view label) {
  return std::string(label) + " is not answering - please try again";
}

std::string task_failed_text(std::string_view label) {
  return std::string(label) + " failed - please try again";
}

void run_blocking(session::SessionRuntime& runtime, bridge::Request request, std::string label,
                  std::chrono::seconds limit, BlockingBody body) {
  auto call = std::make_shared<PendingCall>(std::move(request));
  auto failed = [call, label](const std::string& what) {
    call->answer_once([&](bridge::Request& r) {
      log_error(kLogTarget, "{}: task failed: {}", label, what);
      r.fail(task_failed_text(label));
    });
  };

  // The deadline is set before the body starts, so that no clock moves past
  // a deadline not yet set. Its first tick comes at once; the second is it.
  runtime.spawn_interval(std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                         [call, label, limit, first = true]() mutable {
                           if (first) {
                             first = false;
                             return true;
                           }
                           call->answer_once([&](bridge::Request& r) {
                             log_error(kLogTarget, "{}: no answer after {} s", label, limit.count());
                             r.fail(not_answering_text(label));
                           });
                           return false;
                         });

  Status<std::string> started = runtime.start_thread("hv-blocking", [call, failed, body = std::move(body)] {
    std::optional<bridge::BodyResult> result;
    try {
      result = body();
    } catch (const std::exception& e) {
      failed(e.what());
      return;
    } catch (...) {
      failed("unknown exception");
      return;
    }
    call->answer_once([&](bridge::Request& r) { r.answer(std::move(*result)); });
  });
  if (!started) return failed(started.error());
}

}  // namespace hv::commands
