// A translation test bed: a host that reaches the service double, knows the
// current session and has a headless shell; a real session on the relay
// double; and a translator stand-in that counts its starts and stops.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "desktop/session/session.h"
#include "desktop/translate/tests/pack_service.h"
#include "desktop/translate/tests/tr_test_host.h"
#include "platform/webview/headless_shell.h"
#include "testing/notifier.h"
#include "testing/session/room_net.h"

namespace hv::translate::trtest {

class LiveHost : public TrTestHost {
 public:
  explicit LiveHost(std::shared_ptr<const service::ApiClient> client) : client_(std::move(client)) {
    app = *headless.build(platform::AppContext{}, {});
  }
  std::shared_ptr<const service::ApiClient> api() override { return client_; }
  Result<std::string, std::string> device_token() override {
    if (token) return *token;
    return Unexpected(std::string("not signed in"));
  }
  std::filesystem::path data_dir() override { return data ? *data : TrTestHost::data_dir(); }
  std::optional<CurrentTrSession> current_session() override {
    MutexLock lock(mu_);
    return current_;
  }
  void set_current(std::optional<CurrentTrSession> current) {
    MutexLock lock(mu_);
    current_ = std::move(current);
  }
  // Pauses of a second (the strain guard's) wait until release_pauses;
  // others move the clock at once. Each is recorded.
  void sleep(Clock::Duration d) override {
    if (d == std::chrono::seconds(1)) {
      (void)released_.wait([&] { return released(); }, std::chrono::hours(1));
    }
    fake_clock.advance(d);
    {
      MutexLock lock(mu_);
      pauses_.push_back(d);
    }
    paused.notify();
  }
  // Call before the TranslateApp goes, so its guard threads can end.
  void release_pauses() {
    {
      MutexLock lock(mu_);
      released_flag_ = true;
    }
    released_.notify();
  }
  std::vector<Clock::Duration> pauses() {
    MutexLock lock(mu_);
    return pauses_;
  }
  hv::testing::Notifier paused;

  platform::HeadlessShell headless;
  std::optional<std::filesystem::path> data;  // none: under the temporary folder
  std::optional<std::string> token = "device-token-1";  // none: signed out

 private:
  std::shared_ptr<const service::ApiClient> client_;
  bool released() {
    MutexLock lock(mu_);
    return released_flag_;
  }
  Mutex mu_;
  std::optional<CurrentTrSession> current_ GUARDED_BY(mu_);
  std::vector<Clock::Duration> pauses_ GUARDED_BY(mu_);
  bool released_flag_ GUARDED_BY(mu_) = false;
  hv::testing::Notifier released_;
};

// Stand-in translators: each takes messages until Shutdown, then runs
// `on_stop` on its own thread.
struct TranslatorLog {
  TranslatorSpawnFn spawn() {
    return [this](TranslatorStart start) -> Result<TranslatorHandle, std::string> {
      if (refuse) return Unexpected(std::string("translator thread"));
      auto inbox = std::make_shared<TranslatorInbox>();
      {
        MutexLock lock(mu);
        starts.push_back(start);
        if (on_start) on_start();
      }
      std::thread thread([this, inbox] {
        for (;;) {
          auto msg = inbox->receive_until(std::chrono::steady_clock::time_point::max());
          if (!msg) break;
          {
            MutexLock lock(mu);
            received.push_back(*msg);
          }
          if (std::holds_alternative<Shutdown>(*msg)) break;
          changed.notify();
        }
        if (on_stop) on_stop();
        ++stops;
        changed.notify();
      });
      return TranslatorHandle(std::move(inbox), std::move(thread));
    };
  }
  size_t num_starts() {
    MutexLock lock(mu);
    return starts.size();
  }

  Mutex mu;
  std::vector<TranslatorStart> starts GUARDED_BY(mu);
  std::vector<TranslatorMsg> received GUARDED_BY(mu);
  std::function<void()> on_start;  // under mu, at each start
  std::function<void()> on_stop;
  std::atomic<int> stops{0};
  bool refuse = false;
  hv::testing::Notifier changed;
};

// A session object on the relay double (it need not get far: translation
// only attaches to it), which leaves without waiting for its leave to go out.
struct LiveSession {
  LiveSession() {
    session = *session::session_start(net.runtime, net.relay_runtime, {.cid = "me", .daw_receive = false}, net.tickets,
                                      nullptr, nullptr, [](const session::UiState&) {});
  }
  ~LiveSession() {
    session::session_stop(*session);
    (void)session::session_wait_finished(*session, std::chrono::seconds(10));
  }
  hv::testing::RoomNet net{hv::testing::relay_test_timings()};
  std::shared_ptr<session::Session> session;
};

}  // namespace hv::translate::trtest
