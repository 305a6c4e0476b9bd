// Pieces the translation tests share: a host whose folders lie in a fresh
// temporary folder and whose pauses move a fake clock (each pause can run a
// script), a session object for identity only, a running translation that
// posts to a given inbox, and a line read from a pipe.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/translate/translate_app.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::translate::trtest {

class TrTestHost : public TranslateHost {
 public:
  std::shared_ptr<platform::ShellApp> shell() override { return app; }
  std::shared_ptr<const service::ApiClient> api() override { return nullptr; }
  Result<std::string, std::string> device_token() override { return Unexpected(std::string("not signed in")); }
  std::optional<CurrentTrSession> current_session() override { return std::nullopt; }
  std::filesystem::path data_dir() override { return dir.path() / "data"; }
  std::filesystem::path local_data_dir() override { return dir.path() / "local"; }
  std::filesystem::path program_dir() override { return program.empty() ? dir.path() / "program" : program; }
  std::optional<update::SshPublicKey> pack_key() override {
    return pack_key_line ? update::security_key_from_setting(*pack_key_line) : update::pack_trust_key();
  }
  std::shared_ptr<video::SpeechSynth> speech() override { return nullptr; }
  Clock& clock() override { return fake_clock; }
  void sleep(Clock::Duration d) override {
    fake_clock.advance(d);
    slept += d;
    if (on_sleep) on_sleep(++sleeps);
  }

  hv::testing::TempDir dir;
  hv::testing::FakeClock fake_clock;
  std::shared_ptr<platform::ShellApp> app;
  std::filesystem::path program;              // empty: dir/"program"
  std::optional<std::string> pack_key_line;   // none: the build's key
  Clock::Duration slept{};
  int sleeps = 0;
  std::function<void(int)> on_sleep;          // after each pause, with its number from 1
};

// A session object for identity only: never used as a session.
inline std::shared_ptr<session::Session> session_token() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<session::Session>(owner, reinterpret_cast<session::Session*>(owner.get()));
}

// Records a running translation of `session` whose sender posts to `to`.
inline void set_running(TranslateApp& app, std::shared_ptr<session::Session> session,
                        std::shared_ptr<TranslatorInbox> to) {
  app.running.with([&](std::optional<RunningTranslator>& r) {
    r.emplace(RunningTranslator{TranslatorHandle(std::make_shared<TranslatorInbox>(), std::thread([] {})),
                                std::make_shared<TranslatorSender>(std::move(to)), "s1", std::move(session), {}});
  });
}

// One line of `fd` without its line feed (waits up to 20 s for each byte).
inline std::string read_line(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace hv::translate::trtest
