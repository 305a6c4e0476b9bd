// The translator thread "hv-translate" and the state it owns: the member's
// own speech on its way to the engine and out to the room as captions, the
// other members' captions and their translations, the dubbing of translated
// lines, and the status the interface shows. Everything reaches it through
// its inbox; it answers through TranslatorOutput, the engine link and the
// shared dub queue. The state belongs to that one thread and takes no lock;
// its workers ("hv-tr-voice", "hv-tr-server") get copies and report back
// through the inbox. Tests drive the handlers directly on their own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/thread_group.h"
#include "desktop/session/dub_queue.h"
#include "desktop/translate/rules/agree.h"
#include "desktop/translate/rules/caption_text.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/mic_decimator.h"
#include "desktop/translate/rules/speech_segments.h"
#include "desktop/translate/src/translator_handle.h"
#include "desktop/translate/rules/wire.h"

namespace hv::translate {

inline constexpr const char* kPipelineLogTarget = "hv_engine::translate::pipeline";
inline constexpr size_t kMaxPendingRequests = 256;
inline constexpr size_t kMaxCaptionChars = 400;

// One caption of another member.
struct CaptionEntry {
  std::string text;
  std::string lang;
  std::string via = "device";
  AgreeState agree;
  std::string sent;  // the text last sent for translation
  std::optional<std::string> translation;
  std::optional<std::string> server_translation;
  Clock::TimePoint final_time{};
  std::optional<Clock::TimePoint> translation_time;
  bool fin = false;
  bool check = false;  // numbers disagree: shown, never dubbed
  bool spoken = false;
  bool skipped = false;
  bool in_flight = false;  // a glossary retry is outstanding
};

struct PeerState {
  std::vector<std::string> wants;
  std::deque<uint32_t> order;  // seqs of accepted captions, oldest first
  std::map<uint32_t, CaptionEntry> captions;
  uint32_t max_seq = 0;
  bool capable = false;
  bool server = false;
};

struct ClassicAsr {
  uint32_t seq = 0;
  bool fin = false;
  bool operator==(const ClassicAsr&) const = default;
};
struct StreamCut {
  uint32_t seq = 0;
  bool long_enough = false;
  bool operator==(const StreamCut&) const = default;
};
struct Translate {
  std::string text;
  uint32_t peer = 0;
  uint32_t seq = 0;
  bool fin = false;
  bool retry = false;
  bool operator==(const Translate&) const = default;
};
using EngineRequest = std::variant<ClassicAsr, StreamCut, Translate>;

struct Translator {
  TrConfig config;
  std::shared_ptr<TranslatorOutput> output;
  std::shared_ptr<TranslateEngine> engine;  // none while no engine runs
  std::shared_ptr<video::SpeechSynth> voice;
  std::shared_ptr<session::DubQueue> dub;
  ServerTranslateFn server_fn;
  std::shared_ptr<TranslatorSender> inbox_tx;
  const Clock* clock = nullptr;
  WorkerStart start_worker;

  AnnounceState announce;  // identity, version, last announcement
  PeerKeyStore keys;
  const Glossary* glossary = nullptr;
  std::map<uint32_t, PeerState> peers;
  std::set<uint32_t> muted;
  std::map<uint64_t, EngineRequest> requests;
  uint64_t next_id = 1;
  std::deque<std::pair<uint32_t, uint32_t>> speak_queue;  // (member, seq)
  bool busy = false;
  TrStatus status;
  bool server_on = false;
  std::string note;

  // Own speech.
  MicDecimator decimator;
  std::vector<int16_t> pcm16;
  uint64_t total = 0;  // 16 kHz samples sent since the engine link started
  bool feeding = false;
  bool streaming = false;
  bool stream_failed = false;
  StreamSegmenterState stream_seg;
  SegmenterState seg;
  float dub_echo = 30.0f;
  bool strained = false;

  // Captions sent.
  EchoGuard echo;
  std::map<uint32_t, std::string> sent_captions;  // at most 64
  std::deque<std::string> context;                // last final captions, at most 3 and 600 characters
  // The workers start_worker starts when none is given; joined when the
  // translator ends, after everything above that they were handed copies of.
  std::unique_ptr<ThreadGroup> workers = std::make_unique<ThreadGroup>();
};

// The state a new translator starts from; `inbox` is its own.
Translator translator_ready_state(TranslatorStart start, std::shared_ptr<TranslatorInbox> inbox);
// Hands one inbox item (anything but Shutdown) to its handler.
void translator_handle(Translator& t, TranslatorMsg msg);
// Waits up to 100 ms for each item, handles it and sweeps the due lines,
// until Shutdown or the inbox closes; then empties the dub queue.
void translator_loop(Translator& t, TranslatorInbox& inbox);
void translator_thread(TranslatorStart start, std::shared_ptr<TranslatorInbox> inbox);

// The caption `seq` of member `peer`, or null.
CaptionEntry* find_caption(Translator& t, uint32_t peer, uint32_t seq);
// Rebuilds, stores and emits the status.
void status_refresh(Translator& t);
// Files a request under the next id (the oldest goes past 256); returns the id.
uint64_t request_register(Translator& t, EngineRequest request);

// Own speech.
void utterance_flush(Translator& t);
// The member's own recognised text out to the room.
void caption_send(Translator& t, uint32_t seq, bool fin, std::string text);

// Room captions.
void line_emit(Translator& t, uint32_t peer, uint32_t seq);

// Dubbing.
void caption_queue_if_due(Translator& t, uint32_t peer, uint32_t seq);
void due_sweep(Translator& t);
void speak_next(Translator& t);

// What a voice thread gets: one line to speak, reported back piece by piece.
struct VoiceJob {
  std::shared_ptr<TranslatorSender> sender;
  std::string text;
  std::string lang;
  std::shared_ptr<video::SpeechSynth> speech;
  uint32_t peer = 0;
  float rate = 1.0f;
};
// Body of "hv-tr-voice": one SpeechReady per phrase, the last with more
// false; a synthesis failure ends the line with one failed SpeechReady.
void tr_voice_thread(VoiceJob job);

}  // namespace hv::translate
