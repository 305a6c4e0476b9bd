// The translator's inbox: the messages every other part of the program
// posts to the running translator, and the unbounded queue that carries
// them (many senders, one receiver, order kept). Once closed, every post
// fails and the message is dropped by its sender. [any]
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/mutex.h"
#include "desktop/translate/rules/engine_event.h"
#include "desktop/translate/src/tr_events.h"
#include "desktop/translate/src/translate_engine.h"

namespace hv::translate {

struct MicFrame {
  std::array<float, 960> samples{};  // 20 ms, mono, 48 kHz
  bool mic_open = false;
};
struct EngineOutput {
  EngineEvent event;
};
struct AppData {
  uint32_t sender = 0;
  Bytes data;  // at most 4096 bytes
};
struct Joined {
  uint32_t me = 0;
  uint32_t conn = 0;
};
struct Roster {
  std::vector<uint32_t> peers;
};
struct Retune {
  TrConfig config;
};
struct ServerState {
  std::string note;
  bool on = false;
};
struct Mute {
  uint32_t peer = 0;
  bool muted = false;
};
struct Strained {
  bool strained = false;
};
struct DubEchoRatio {
  float ratio_db = 0;
};
struct ServerTranslation {
  std::string lang;
  std::string text;
};
struct ServerResult {
  std::string text;
  uint32_t seq = 0;
  std::optional<std::vector<ServerTranslation>> translations;  // none: the request failed
};
struct SpeechReady {
  std::string text;
  std::optional<std::vector<float>> samples;  // none: synthesis failed
  uint32_t peer = 0;
  bool more = false;
};
struct EngineUp {
  std::shared_ptr<TranslateEngine> engine;
};
struct EngineDown {
  std::string reason;
};
struct Shutdown {};

using TranslatorMsg = std::variant<MicFrame, EngineOutput, AppData, Joined, Roster, Retune, ServerState, Mute,
                                   Strained, DubEchoRatio, ServerResult, SpeechReady, EngineUp, EngineDown, Shutdown>;

class TranslatorInbox {
 public:
  // Queues `msg`; false (and `msg` dropped) once the inbox is closed.
  bool post(TranslatorMsg msg);
  // The next message, waiting until `deadline`; none when it passed or the inbox is closed and empty.
  std::optional<TranslatorMsg> receive_until(std::chrono::steady_clock::time_point deadline);
  bool is_closed();
  // Refuses further posts and drops what is queued (destroyed outside the lock).
  void close();

 private:
  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<TranslatorMsg> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace hv::translate
