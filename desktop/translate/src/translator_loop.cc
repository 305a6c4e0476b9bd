/*
 * Runs the translator thread: it takes one inbox message at a time, passes it to the handler for
 * its type, and after each message or timeout sweeps due lines and owed announcements. Engine
 * events are dispatched a second time by their own type. Handlers change the one Translator, which
 * belongs to this thread and so needs no lock, and where needed tell the room through send_msg and
 * the windows through status_refresh. Engine requests are filed by id, so that an answer can be
 * matched to its caption.
 */
#include <algorithm>

#include "base/thread_name.h"
#include "desktop/translate/src/translator_parts.h"
#include "platform/speech/speech_synth.h"

namespace hv::translate {
namespace {

constexpr auto kWait = std::chrono::milliseconds(100);

// Where a translator started without an output answers.
class NoOutput final : public TranslatorOutput {
 public:
  void tr_line(const TrLine&) override {}
  void tr_status(const TrStatus&) override {}
  void app_data_send(Bytes) override {}
};

bool is_pack_error(const std::string& code) {
  return code == "model_checksum" || code == "model_missing" || code == "bad_path";
}

// Settles an engine error in order of reach: the streaming fallback may take it whole, a pack
// error ends the use of this engine, and any other error closes just the request it names.
void on_engine_error(Translator& t, const EngineError& e) {
  if (streaming_fallback(t, e)) return;
  if (is_pack_error(e.code)) {
    t.engine.reset();
    clear_requests(t);
    t.status.engine = "pack_error";
    status_refresh(t);
    return;
  }
  if (!e.id) return;
  auto it = t.requests.find(*e.id);
  if (it == t.requests.end()) return;
  // Moved out before the erase, because tr points into it below.
  const EngineRequest request = std::move(it->second);
  t.requests.erase(it);
  // A failed retry will bring no translation, so in_flight is lifted and the line gets another
  // chance to be queued with what it has.
  if (const auto* tr = std::get_if<Translate>(&request); tr && tr->retry) {
    if (CaptionEntry* c = find_caption(t, tr->peer, tr->seq)) c->in_flight = false;
    caption_queue_if_due(t, tr->peer, tr->seq);
  }
}

void on_engine_end(Translator& t) {
  t.engine.reset();
  clear_requests(t);
  // With their requests gone no answer can lift these flags, so they are lifted here.
  for (auto& [id, peer] : t.peers)
    for (auto& [seq, c] : peer.captions) c.in_flight = false;
  t.status.engine = "restarting";
  status_refresh(t);
}

void on_engine(Translator& t, EngineEvent event) {
  struct {
    Translator& t;
    void operator()(const EngineReady&) {}
    void operator()(const EngineLoaded&) {}
    void operator()(const EngineVad& e) { on_vad(t, e); }
    void operator()(const EngineAsr& e) { on_asr(t, e); }
    void operator()(const EnginePartial& e) { on_partial(t, e); }
    void operator()(const EngineFinal& e) { on_final(t, e); }
    void operator()(const EngineMt& e) { on_mt(t, e); }
    void operator()(const EngineError& e) { on_engine_error(t, e); }
    void operator()(const EngineEnd&) { on_engine_end(t); }
  } visit{t};
  std::visit(visit, event);
}

void on_retune(Translator& t, TrConfig next) {
  const TrConfig old = t.config;
  const bool wants_changed = next.mode != old.mode || next.to_lang != old.to_lang;
  if (next.classic_asr != old.classic_asr && t.feeding) {
    // Flushed while t.config still holds the old choice of recogniser; only then is feeding turned
    // off.
    utterance_flush(t);
    t.feeding = false;
  }
  if (next.mode != TrMode::kVoice) session::dub_clear(*t.dub);
  t.config = std::move(next);
  // Both messages read t.config, so they follow the assignment. With server_on false, turning
  // config.server on still sends TrServer false, because the second test is on the setting and not
  // on the combined answer.
  if (wants_changed) send_msg(t, 0, Want{own_wants(t)});
  if (t.config.server != old.server) send_msg(t, 0, TrServer{server_active(t)});
  status_refresh(t);
}

void on_server_state(Translator& t, ServerState state) {
  const bool before = server_active(t);
  t.server_on = state.on;
  t.note = std::move(state.note);
  const bool after = server_active(t);
  // Sent only when the combined answer changes: with config.server off, a service coming up tells
  // the room nothing.
  if (after != before) send_msg(t, 0, TrServer{after});
  status_refresh(t);
}

void on_mute(Translator& t, const Mute& m) {
  if (m.muted) {
    t.muted.insert(m.peer);
  } else {
    t.muted.erase(m.peer);
  }
  session::dub_set_muted(*t.dub, m.peer, m.muted);
}

void on_strained(Translator& t, const Strained& s) {
  if (s.strained == t.strained) return;
  t.strained = s.strained;
  if (t.strained) session::dub_clear(*t.dub);
  status_refresh(t);
}

void on_engine_up(Translator& t, EngineUp up) {
  t.engine = std::move(up.engine);
  // A new engine has heard nothing yet, and requests filed for the old one will get no answer from
  // it, so both are started over.
  own_speech_reset(t);
  clear_requests(t);
  t.status.engine = "ready";
  status_refresh(t);
}

void on_engine_down(Translator& t, const EngineDown& down) {
  t.engine.reset();
  clear_requests(t);
  t.status.engine = down.reason == "sandbox_error" ? "sandbox_error" : "error";
  status_refresh(t);
}

}  // namespace

void send_msg(Translator& t, uint32_t recipient, const Msg& msg) {
  // Without an identity there is nothing to sign with, so the message is dropped, not kept for
  // later.
  if (!t.announce.identity) return;
  if (auto envelope = msg_sign_encode(*t.announce.identity, recipient, msg)) t.output->app_data_send(std::move(*envelope));
}

std::vector<std::string> own_wants(const Translator& t) {
  if (t.config.mode == TrMode::kOff) return {};
  return {t.config.to_lang};
}

bool server_active(const Translator& t) { return t.config.server && t.server_on && t.server_fn != nullptr; }

// Looks up with find, so an unknown peer or seq creates no entry. The pointer holds until that
// caption is erased.
CaptionEntry* find_caption(Translator& t, uint32_t peer, uint32_t seq) {
  auto p = t.peers.find(peer);
  if (p == t.peers.end()) return nullptr;
  auto c = p->second.captions.find(seq);
  return c == p->second.captions.end() ? nullptr : &c->second;
}

void clear_requests(Translator& t) { t.requests.clear(); }

Translator translator_ready_state(TranslatorStart start, std::shared_ptr<TranslatorInbox> inbox) {
  Translator t;
  t.config = std::move(start.config);
  t.output = start.output ? std::move(start.output) : std::make_shared<NoOutput>();
  t.engine = std::move(start.engine);
  t.voice = std::move(start.speech);
  t.dub = start.dub ? std::move(start.dub) : std::make_shared<session::DubQueue>();
  t.server_fn = std::move(start.server);
  t.inbox_tx = std::make_shared<TranslatorSender>(std::move(inbox));
  t.clock = start.clock ? start.clock : &SystemClock::instance();
  // The closure keeps a plain pointer to the ThreadGroup. That group lives on the heap, so moving
  // the Translator does not move it.
  t.start_worker = start.start_worker ? std::move(start.start_worker)
                                      : WorkerStart([workers = t.workers.get()](const std::string& name,
                                                                              std::function<void()> body) {
                                          return workers->spawn(name, std::move(body));
                                        });
  t.announce.version = std::move(start.version);
  t.glossary = &base_glossary();  // built before the first line
  t.status.engine = t.engine ? "ready" : "no_pack";
  return t;
}

void status_refresh(Translator& t) {
  TrStatus s = t.status;
  s.voice = t.voice && t.voice->tts_voice_available(t.config.to_lang);
  s.strained = t.strained;
  s.server_on = server_active(t);
  s.server_peers.clear();
  s.capable_peers.clear();
  for (const auto& [id, peer] : t.peers) {  // the map is ordered: ascending ids
    if (peer.server) s.server_peers.push_back(id);
    if (peer.capable) s.capable_peers.push_back(id);
  }
  // Shown only while the member wants the server and it is not on; otherwise an old reason would
  // linger.
  s.note = t.config.server && !t.server_on ? t.note : std::string();
  t.status = s;
  t.output->tr_status(t.status);
}

uint64_t request_register(Translator& t, EngineRequest request) {
  const uint64_t id = t.next_id++;
  t.requests.insert_or_assign(id, std::move(request));
  // Ids only rise and the map is ordered, so begin is the oldest: with 1 to 256 pending, filing
  // 257 drops 1. clear_requests does not reset next_id, so a late answer for a cleared id cannot
  // match a newer request.
  if (t.requests.size() > kMaxPendingRequests) t.requests.erase(t.requests.begin());
  return id;
}

void translator_handle(Translator& t, TranslatorMsg msg) {
  struct {
    Translator& t;
    void operator()(MicFrame& m) { on_mic_frame(t, m); }
    void operator()(EngineOutput& m) { on_engine(t, std::move(m.event)); }
    void operator()(AppData& m) { on_app_data(t, std::move(m)); }
    void operator()(Joined& m) { on_joined(t, m); }
    void operator()(Roster& m) { on_roster(t, m); }
    void operator()(Retune& m) { on_retune(t, std::move(m.config)); }
    void operator()(ServerState& m) { on_server_state(t, std::move(m)); }
    void operator()(Mute& m) { on_mute(t, m); }
    void operator()(Strained& m) { on_strained(t, m); }
    void operator()(DubEchoRatio& m) { t.dub_echo = m.ratio_db; }
    void operator()(ServerResult& m) { on_server_result(t, std::move(m)); }
    void operator()(SpeechReady& m) { on_speech_ready(t, std::move(m)); }
    void operator()(EngineUp& m) { on_engine_up(t, std::move(m)); }
    void operator()(EngineDown& m) { on_engine_down(t, m); }
    void operator()(Shutdown&) {}
  } visit{t};
  std::visit(visit, msg);
}

void translator_loop(Translator& t, TranslatorInbox& inbox) {
  // Sends a first status before any message is handled, so the windows learn at once whether there
  // is an engine.
  status_refresh(t);
  for (;;) {
    // The wait is on the system's clock: the inbox waits on a real condition.
    auto msg = inbox.receive_until(SystemClock::instance().now() + kWait);
    if (msg) {
      if (std::holds_alternative<Shutdown>(*msg)) break;
      translator_handle(t, std::move(*msg));
    } else if (inbox.is_closed()) {
      // Getting no message may be a mere timeout; only a closed inbox ends the loop here.
      break;
    }
    due_sweep(t);
    announce_owed(t);
  }
  // The queue can be the session's own and outlive this translator, so lines left in it could
  // still be spoken afterwards.
  session::dub_clear(*t.dub);
}

void translator_thread(TranslatorStart start, std::shared_ptr<TranslatorInbox> inbox) {
  Translator t = translator_ready_state(std::move(start), inbox);
  translator_loop(t, *inbox);
  // Closed before the engine is released: the engine supervisor, forwarding
  // the end of that engine's output, must find this translator gone (and end)
  // rather than take it for a crash and wait out its restart pause.
  inbox->close();
}

}  // namespace hv::translate
