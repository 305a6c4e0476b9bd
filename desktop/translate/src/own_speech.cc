// The member's own speech: microphone frames to the engine, the segmenters'
// cuts to recognition requests, recognised text out as captions.
#include <algorithm>

#include "base/log.h"
#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/src/translator_parts.h"

namespace hv::translate {
namespace {

constexpr size_t kAudioBlockLen = 1600;  // 100 ms at 16 kHz
constexpr float kEchoSuppressDb = 12.0f;

bool anyone_wants(const Translator& t) {
  for (const auto& [id, peer] : t.peers)
    if (!peer.wants.empty()) return true;
  return false;
}

void set_asr_status(Translator& t, const char* asr, bool fallback) {
  // Runs at each start of feeding, so an unchanged status must not cause a refresh.
  if (t.status.asr == asr && t.status.asr_fallback == fallback) return;
  t.status.asr = asr;
  t.status.asr_fallback = fallback;
  status_refresh(t);
}

void stream_perform(Translator& t, const std::vector<StreamAction>& actions) {
  for (const StreamAction& a : actions) {
    if (!t.engine) return;
    if (const auto* b = std::get_if<StreamBegin>(&a)) {
      t.engine->stream_begin(b->from, 0, t.config.my_lang);
    } else if (const auto* c = std::get_if<StreamCutAction>(&a)) {
      // Registered before the cut is sent, so the entry is there when the answer comes: on_final
      // finds it by id and takes the number and length from it.
      const uint64_t id = request_register(t, StreamCut{c->seq, c->long_enough});
      t.engine->stream_cut(id, c->seq);
    } else if (std::holds_alternative<StreamEnd>(a)) {
      t.engine->stream_end();
    }
  }
}

void stream_segmenter_reset(StreamSegmenterState& s) {
  s.start = 0;
  s.frames = s.silent = s.idle = 0;
  s.sentence_mark = s.stream_open = s.in_utterance = false;
  // The number moves on instead of going back to 0, so the next utterance's captions are not
  // mistaken for those of an earlier one.
  ++s.seq;
}

}  // namespace

// Sample positions start again at 0 for both segmenters, while both caption numbers go up by one.
// Clearing stream_failed lets the next start of feeding try the streaming recogniser again.
void own_speech_reset(Translator& t) {
  SegmenterState& s = t.seg;
  s.start = s.last_cut = 0;
  s.frames = s.silent = 0;
  s.in_speech = false;
  ++s.seq;
  stream_segmenter_reset(t.stream_seg);
  t.stream_failed = false;
  t.decimator = MicDecimator();
  t.pcm16.clear();
  t.total = 0;
  t.feeding = false;
}

void on_mic_frame(Translator& t, const MicFrame& frame) {
  if (!t.engine) return;
  if (anyone_wants(t) && frame.mic_open && t.config.share_speech) {
    if (!t.feeding) {
      // The recogniser is chosen only when feeding starts, so a changed setting takes effect after
      // the next pause in feeding. The status shows a fallback only if streaming was wanted and
      // could not be had.
      const bool want = !t.config.classic_asr && !t.stream_failed;
      t.streaming = t.engine->use_streaming(want);
      t.engine->ensure_loaded(true, std::nullopt);
      set_asr_status(t, t.streaming ? "streaming" : "classic", want && !t.streaming);
    }
    t.feeding = true;
    mic_decimator(t.decimator, frame.samples, t.pcm16);
    // Sends all that has gathered, not exactly one block: if each frame leaves 480 samples, the
    // fourth brings 1920 and sends them. `total` grows by the same amount, so it counts samples
    // handed to the engine.
    if (t.pcm16.size() >= kAudioBlockLen) {
      t.total += t.pcm16.size();
      t.engine->audio(t.pcm16);
      t.pcm16.clear();
    }
  } else if (t.feeding) {
    // The microphone closed, sharing went off or the last listener left: what was being said is
    // still sent for recognition.
    utterance_flush(t);
    t.feeding = false;
  }
}

void on_vad(Translator& t, const EngineVad& vad) {
  // Both must hold: there are dub clips, and dub_echo is below 12. A value of exactly 12 does not
  // suppress.
  const bool suppress = session::dub_has_clips(*t.dub) && t.dub_echo < kEchoSuppressDb;
  if (t.streaming) {
    t.stream_seg.suppress = suppress;
    stream_perform(t, vad_segments_update_stream(t.stream_seg, vad.end, vad.p));
    return;
  }
  t.seg.enabled = !t.strained;
  t.seg.suppress = suppress;
  for (const SpeechSegment& s : vad_segments_update(t.seg, vad.end, vad.p)) {
    const bool fin = s.kind == SegmentKind::kFinal;
    if (!fin) {
      // A draft is dropped while any classic request is unanswered, so drafts cannot pile up
      // behind a slow engine. Final segments skip this test and are always requested.
      const bool pending = std::any_of(t.requests.begin(), t.requests.end(),
                                       [](const auto& r) { return std::holds_alternative<ClassicAsr>(r.second); });
      if (pending) continue;
    }
    const uint64_t id = request_register(t, ClassicAsr{s.seq, fin});
    if (t.engine) t.engine->asr(id, s.from, s.to);
  }
}

void on_asr(Translator& t, const EngineAsr& asr) {
  auto it = t.requests.find(asr.id);
  // An id without an entry is ignored. A known one is used up here, so a second answer with the
  // same id gives no second caption.
  if (it == t.requests.end()) return;
  const EngineRequest request = std::move(it->second);
  t.requests.erase(it);
  if (const auto* r = std::get_if<ClassicAsr>(&request)) caption_send(t, r->seq, r->fin, asr.text);
}

void on_partial(Translator& t, const EnginePartial& partial) {
  // Kept for the segmenter even when the text is too early to be shown below.
  t.stream_seg.sentence_mark = ends_with_sentence_mark(partial.text);
  if (t.stream_seg.in_utterance && t.stream_seg.frames >= kMinUtteranceFrames)
    caption_send(t, t.stream_seg.seq, false, partial.text);
}

void on_final(Translator& t, const EngineFinal& final_text) {
  auto it = t.requests.find(final_text.id);
  if (it == t.requests.end()) return;
  const EngineRequest request = std::move(it->second);
  t.requests.erase(it);
  // The text of a cut that was too short is dropped, but its request has been removed all the
  // same.
  if (const auto* r = std::get_if<StreamCut>(&request); r && r->long_enough)
    caption_send(t, r->seq, true, final_text.text);
}

void utterance_flush(Translator& t) {
  if (t.streaming) {
    StreamSegmenterState& s = t.stream_seg;
    std::vector<StreamAction> actions;
    if (s.in_utterance) {
      const bool long_enough = s.frames >= kMinUtteranceFrames;
      actions.push_back(StreamCutAction{long_enough, s.seq});
      // A short utterance leaves the number free for the next one, since on_partial and on_final
      // show nothing for it.
      if (long_enough) ++s.seq;
      s.in_utterance = s.sentence_mark = false;
      s.idle = 0;
    }
    if (s.stream_open) {
      s.stream_open = false;
      // Added after the cut, so the engine is asked for the last text before the stream is ended.
      actions.push_back(StreamEnd{});
    }
    stream_perform(t, actions);
    return;
  }
  // Only an open segment is flushed: the frame count of one the segmenter
  // already closed would send its speech a second time.
  SegmenterState& s = t.seg;
  if (!s.in_speech) return;
  s.in_speech = false;
  const uint32_t frames = std::exchange(s.frames, 0);
  if (frames < kMinUtteranceFrames) return;
  const uint32_t seq = s.seq++;
  const uint64_t id = request_register(t, ClassicAsr{seq, true});
  // Reaches from a little before the segment's start to the last sample handed to the engine.
  if (t.engine) t.engine->asr(id, vad_look_back(s.start), t.total);
}

bool streaming_fallback(Translator& t, const EngineError& error) {
  // Any other error is left to the caller, with nothing changed here.
  if (!is_streaming_model_error(error.code, error.message)) return false;
  log_warn(kPipelineLogTarget, "streaming recogniser not loaded ({}): classic recogniser instead", error.message);
  // Keeps on_mic_frame from asking for streaming again until own_speech_reset clears it.
  t.stream_failed = true;
  if (t.streaming) {
    // Feeding may be under way, so the switch is made at once: the open stream state is dropped
    // and the classic model is loaded without waiting for the next start.
    stream_segmenter_reset(t.stream_seg);
    t.streaming = false;
    if (t.engine) {
      t.engine->use_streaming(false);
      t.engine->ensure_loaded(true, std::nullopt);
    }
  }
  t.status.asr = "classic";
  t.status.asr_fallback = true;
  status_refresh(t);
  return true;
}

}  // namespace hv::translate
