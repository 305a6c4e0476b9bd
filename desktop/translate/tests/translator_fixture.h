// A translator driven by hand: its handlers run on the test thread over a
// scripted engine that records every command, an output that records lines,
// statuses and envelopes, the fake speech synthesizer and a FakeClock. The
// workers it starts are held until the test runs them, and what they post
// goes back through the inbox when the test drains it.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "desktop/session/dub_queue.h"
#include "desktop/translate/src/translator.h"
#include "testing/fake_clock.h"
#include "testing/video/fake_speech_synth.h"

namespace hv::translate::trtest {

// Records each engine command as one text, for example "mt 4 en-ru hello 6".
class ScriptedEngine : public TranslateEngine {
 public:
  bool ensure_loaded(bool asr, std::optional<std::string> pair) override {
    return log(std::string("load") + (asr ? " asr" : "") + (pair ? " " + *pair : ""));
  }
  bool use_streaming(bool want) override {
    log(std::string("use_streaming ") + (want ? "1" : "0"));
    return want && streaming_available;
  }
  bool stream_begin(uint64_t from, uint32_t chunk_ms, std::string_view lang) override {
    return log("stream_begin " + std::to_string(from) + " " + std::to_string(chunk_ms) + " " + std::string(lang));
  }
  bool stream_cut(uint64_t id, uint32_t seq) override {
    return log("stream_cut " + std::to_string(id) + " " + std::to_string(seq));
  }
  bool stream_end() override { return log("stream_end"); }
  bool audio(std::span<const int16_t> samples) override { return log("audio " + std::to_string(samples.size())); }
  bool asr(uint64_t id, uint64_t from, uint64_t to) override {
    return log("asr " + std::to_string(id) + " " + std::to_string(from) + " " + std::to_string(to));
  }
  bool mt(uint64_t id, std::string_view pair, std::string_view text, uint32_t n) override {
    log("mt " + std::to_string(id) + " " + std::string(pair) + " " + std::string(text) + " " + std::to_string(n));
    return mt_ok;
  }
  // The commands since the last call.
  std::vector<std::string> take() { return std::exchange(commands, {}); }

  std::vector<std::string> commands;
  bool streaming_available = true;
  bool mt_ok = true;

 private:
  bool log(std::string c) {
    commands.push_back(std::move(c));
    return true;
  }
};

class RecordingOutput final : public TranslatorOutput {
 public:
  void tr_line(const TrLine& line) override { lines.push_back(line); }
  void tr_status(const TrStatus& status) override { statuses.push_back(status); }
  void app_data_send(Bytes envelope) override {
    envelopes.push_back(envelope);
    if (on_send) on_send(std::move(envelope));
  }
  std::vector<TrLine> lines;
  std::vector<TrStatus> statuses;
  std::vector<Bytes> envelopes;
  std::function<void(Bytes)> on_send;
};

// A member's translator as the room sees it: its key, and what it sent.
struct SentMsg {
  uint32_t recipient = 0;
  Msg msg;
};

struct TranslatorBed {
  explicit TranslatorBed(TrConfig config = voice_config(), bool with_engine = true)
      : TranslatorBed(Made{}, std::move(config), with_engine ? std::make_shared<ScriptedEngine>() : nullptr, nullptr) {}
  // A bed on another engine (its events posted into `events`, the bed's inbox).
  TranslatorBed(TrConfig config, std::shared_ptr<TranslateEngine> other, std::shared_ptr<TranslatorInbox> events)
      : TranslatorBed(Made{}, std::move(config), nullptr, std::move(events)) {
    t->engine = std::move(other);
    t->status.engine = "ready";
  }

 private:
  struct Made {};
  TranslatorBed(Made, TrConfig config, std::shared_ptr<ScriptedEngine> scripted,
                std::shared_ptr<TranslatorInbox> events) {
    if (events) inbox = std::move(events);
    engine = std::move(scripted);
    TranslatorStart start;
    start.config = std::move(config);
    start.output = output;
    start.engine = engine;
    start.speech = speech;
    start.dub = dub;
    start.server = [this](const service::TranslateRequest& r) -> std::optional<service::Translations> {
      server_requests.push_back(r);
      return server_answer;
    };
    start.version = "1.2.3";
    start.clock = &clock;
    start.start_worker = [this](const std::string& name, std::function<void()> body) {
      if (refuse_workers) return false;
      workers.push_back({name, std::move(body)});
      return true;
    };
    t.emplace(translator_ready_state(std::move(start), inbox));
  }

 public:
  static TrConfig voice_config() {
    TrConfig c;
    c.to_lang = "ru";
    c.my_lang = "en";
    c.mode = TrMode::kVoice;
    return c;
  }

  void handle(TranslatorMsg m) {
    if (on_handle) on_handle(m);
    translator_handle(*t, std::move(m));
  }
  // Runs the held workers, then hands what they posted to the translator, until nothing is left.
  void settle() {
    for (;;) {
      bool any = false;
      while (!hold_workers && !workers.empty()) {
        auto w = std::move(workers.front());
        workers.pop_front();
        w.second();
        any = true;
      }
      while (auto m = inbox->receive_until(Clock::TimePoint{})) {
        handle(std::move(*m));
        any = true;
      }
      if (!any) return;
    }
  }
  // The messages queued in the inbox, taken without handling them.
  std::vector<TranslatorMsg> take_posted() {
    std::vector<TranslatorMsg> out;
    while (auto m = inbox->receive_until(Clock::TimePoint{})) out.push_back(std::move(*m));
    return out;
  }
  std::vector<std::string> worker_names() const {
    std::vector<std::string> names;
    for (const auto& w : workers) names.push_back(w.first);
    return names;
  }

  // The own identity as member `me`, and its announcement read by an observer.
  void join(uint32_t me = 1, uint32_t conn = 1) {
    handle(Joined{me, conn});
    sent();
  }
  // The envelopes sent since the last call, opened as another member sees them.
  std::vector<SentMsg> sent() {
    std::vector<SentMsg> out;
    for (const Bytes& e : std::exchange(output->envelopes, {})) {
      uint32_t recipient = 0;
      std::memcpy(&recipient, e.data(), 4);  // little-endian on this machine
      auto opened = appdata_envelope_open(observer_keys, own_id(), recipient, e);
      if (opened) out.push_back({recipient, opened->msg});
    }
    return out;
  }
  uint32_t own_id() const { return t->announce.identity ? t->announce.identity->member_id() : 0; }

  testing::FakeClock clock;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<ScriptedEngine> engine;
  std::shared_ptr<testing::FakeSpeechSynth> speech = std::make_shared<testing::FakeSpeechSynth>();
  std::shared_ptr<session::DubQueue> dub = std::make_shared<session::DubQueue>();
  std::shared_ptr<TranslatorInbox> inbox = std::make_shared<TranslatorInbox>();
  std::vector<service::TranslateRequest> server_requests;
  std::optional<service::Translations> server_answer;
  std::deque<std::pair<std::string, std::function<void()>>> workers;
  bool refuse_workers = false;
  bool hold_workers = false;  // settle leaves the workers waiting
  // Sees every message before the translator does, whichever call handed it over.
  std::function<void(const TranslatorMsg&)> on_handle;
  PeerKeyStore observer_keys;
  std::optional<Translator> t;
};

// Another member's translator, sending signed messages to the bed.
struct FakePeer {
  FakePeer(uint32_t id, uint32_t conn = 1) : identity(translator_identity_new(id, conn)) {}
  AppData envelope(const Msg& msg, uint32_t recipient = 0) const {
    return AppData{identity.member_id(), *msg_sign_encode(identity, recipient, msg)};
  }
  AppData hello() const { return envelope(hello_build(identity, "9.9.9")); }
  TranslatorIdentity identity;
};

// A bed that member 7, who speaks English, has said hello to.
struct MemberSevenTest : ::testing::Test {
  void SetUp() override { make(TranslatorBed::voice_config()); }
  void make(TrConfig config) {
    bed.emplace(std::move(config));
    bed->join(1);
    bed->handle(peer.hello());
    bed->sent();
    bed->engine->take();
  }
  void caption(uint32_t seq, std::string text, bool fin, std::string lang = "en") {
    bed->handle(peer.envelope(Caption{seq, std::move(lang), std::move(text), fin, 0}));
  }
  // The id of the last "mt" command.
  uint64_t last_mt_id() {
    for (auto it = bed->engine->commands.rbegin(); it != bed->engine->commands.rend(); ++it)
      if (it->rfind("mt ", 0) == 0) return std::stoull(it->substr(3));
    return 0;
  }
  void answer(uint64_t id, std::vector<std::string> hyps) { bed->handle(EngineOutput{EngineMt{id, std::move(hyps)}}); }
  FakePeer peer{7};
  std::optional<TranslatorBed> bed;
};

}  // namespace hv::translate::trtest
