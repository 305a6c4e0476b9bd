// The running translator as the rest of the program holds it: its inbox
// sender, its thread, and what it answers through. Dropping the handle
// posts Shutdown, waits for the thread and closes the inbox, so later posts
// fail. TranslatorSender is the session's Translator port on the inbox: it
// turns the session's messages into the translator's. [any]
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/service/calls/translate_calls.h"
#include "desktop/session/ports/translator.h"
#include "desktop/translate/src/tr_events.h"
#include "desktop/translate/src/translator_inbox.h"

namespace hv::session {
class DubQueue;
}
namespace hv::video {
class SpeechSynth;
}

namespace hv::translate {

// What the translator answers through; called on the translator's thread.
class TranslatorOutput {
 public:
  virtual ~TranslatorOutput() = default;
  virtual void tr_line(const TrLine& line) = 0;
  virtual void tr_status(const TrStatus& status) = 0;
  // One signed envelope for the session to hand to the room.
  virtual void app_data_send(Bytes envelope) = 0;
};

class TranslatorSender final : public session::Translator {
 public:
  explicit TranslatorSender(std::shared_ptr<TranslatorInbox> inbox) : inbox_(std::move(inbox)) {}
  bool send(session::TranslatorMsg msg) override;
  bool post(TranslatorMsg msg) { return inbox_->post(std::move(msg)); }

 private:
  std::shared_ptr<TranslatorInbox> inbox_;
};

class TranslatorHandle {
 public:
  TranslatorHandle(std::shared_ptr<TranslatorInbox> inbox, std::thread thread);
  TranslatorHandle(TranslatorHandle&&) = default;
  TranslatorHandle& operator=(TranslatorHandle&&) = delete;
  ~TranslatorHandle();

  // A new sender into the inbox (for the session, the commands, the workers).
  std::shared_ptr<TranslatorSender> sender() const { return std::make_shared<TranslatorSender>(inbox_); }

 private:
  std::shared_ptr<TranslatorInbox> inbox_;
  std::thread thread_;
};

// The service's translation of one line; none when the line should be
// translated on this device instead. Called on "hv-tr-server".
using ServerTranslateFn = std::function<std::optional<service::Translations>(const service::TranslateRequest&)>;
// Starts a named worker thread running `body`; false when the system refuses it.
using WorkerStart = std::function<bool(const std::string& name, std::function<void()> body)>;

struct TranslatorStart {
  TrConfig config;
  std::shared_ptr<TranslatorOutput> output;
  std::shared_ptr<TranslateEngine> engine;  // none: started without a pack
  std::shared_ptr<video::SpeechSynth> speech;
  // The session's dub queue (none: the translator keeps one of its own).
  std::shared_ptr<session::DubQueue> dub;
  // The service's translation of this session's lines (none: no service client).
  ServerTranslateFn server;
  std::string version;
  // Monotonic and wall time; none: the system's clocks. Must outlive the translator.
  const Clock* clock = nullptr;
  // How the translator starts its workers; none: on threads of its own,
  // joined when it ends.
  WorkerStart start_worker;
};

// Starts the thread "hv-translate"; fails with "translator thread" when the
// system refuses it (nothing is left running then).
Result<TranslatorHandle, std::string> translator_spawn(TranslatorStart start);

// How a translation start makes its translator; tests swap in their own.
using TranslatorSpawnFn = std::function<Result<TranslatorHandle, std::string>(TranslatorStart)>;

}  // namespace hv::translate
