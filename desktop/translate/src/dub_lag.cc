// Dubbing the other members' final translations: which line is spoken next,
// how fast, and which is too late to speak at all.
#include "desktop/translate/src/translator_parts.h"
#include "platform/speech/speech_synth.h"

namespace hv::translate {
namespace {

constexpr auto kServerWait = std::chrono::milliseconds(800);
constexpr auto kFastLag = std::chrono::milliseconds(1500);
constexpr auto kSkipLag = std::chrono::seconds(4);
constexpr float kFastRate = 1.25f;

bool has_voice(Translator& t) { return t.voice && t.voice->tts_voice_available(t.config.to_lang); }

}  // namespace

// Called again whenever something about the line may have changed, so returning early only
// postpones it. A server translation is queued at once, even while a request is in flight; the
// device's own may first have to wait for the server.
void caption_queue_if_due(Translator& t, uint32_t peer, uint32_t seq) {
  if (t.config.mode != TrMode::kVoice || t.muted.contains(peer)) return;
  const CaptionEntry* c = find_caption(t, peer, seq);
  if (!c || !c->fin || c->check || c->spoken || c->skipped) return;
  if (c->in_flight) {
    if (!c->server_translation) return;  // the retry's answer or failure comes back here
  } else if (!c->server_translation) {
    if (!c->translation_time) return;
    const Clock::TimePoint now = t.clock->now();
    // When the peer announces a server, its translation gets 800 ms to arrive: at 799 ms the line
    // still waits, at 800 ms the device's translation is queued.
    if (t.peers[peer].server && (now < *c->translation_time || now - *c->translation_time < kServerWait)) return;
  }
  const auto item = std::make_pair(peer, seq);
  if (std::find(t.speak_queue.begin(), t.speak_queue.end(), item) == t.speak_queue.end()) t.speak_queue.push_back(item);
  speak_next(t);
}

void due_sweep(Translator& t) {
  // Collected first, so that the loops over peers and captions are over before queueing touches
  // them.
  std::vector<std::pair<uint32_t, uint32_t>> due;
  for (const auto& [id, peer] : t.peers)
    for (const auto& [seq, c] : peer.captions)
      if (c.fin && !c.spoken && !c.skipped && c.translation && !c.server_translation) due.emplace_back(id, seq);
  for (auto [peer, seq] : due) caption_queue_if_due(t, peer, seq);
}

// Starts at most one voice job; `busy` then holds the others back until on_speech_ready receives
// the last piece.
void speak_next(Translator& t) {
  if (t.busy) return;
  while (!t.speak_queue.empty()) {
    const auto [peer, seq] = t.speak_queue.front();
    t.speak_queue.pop_front();
    if (!has_voice(t) || t.strained) continue;
    const auto queued = session::dub_queued_time(*t.dub);
    CaptionEntry* c = find_caption(t, peer, seq);
    // Checked again because the caption may have changed while it waited in the queue.
    if (!c || !c->fin || c->check || c->spoken || c->skipped) continue;
    const std::optional<std::string>& text = c->server_translation ? c->server_translation : c->translation;
    if (!text) continue;
    // Lag runs from the final caption to the moment its speech would begin, after the audio
    // already queued. A line finished 1 s ago behind 2 s of audio lags 3 s and is spoken at 1.25;
    // behind 3.5 s it lags 4.5 s and is skipped.
    const auto starts = t.clock->now() + std::chrono::duration_cast<Clock::Duration>(queued);
    const Clock::Duration lag = starts > c->final_time ? starts - c->final_time : Clock::Duration::zero();
    if (lag > kSkipLag) {
      c->skipped = true;
      line_emit(t, peer, seq);
      continue;
    }
    const float rate = lag > kFastLag ? kFastRate : 1.0f;
    c->spoken = true;
    t.busy = true;
    VoiceJob job{t.inbox_tx, *text, t.config.to_lang, t.voice, peer, rate};
    // A voice thread that cannot start would leave busy set for good: the
    // line stays marked spoken and the next one is tried.
    if (!t.start_worker("hv-tr-voice", [job = std::move(job)]() mutable { tr_voice_thread(std::move(job)); })) {
      t.busy = false;
      line_emit(t, peer, seq);
      continue;
    }
    line_emit(t, peer, seq);
    return;
  }
}

void on_speech_ready(Translator& t, SpeechReady ready) {
  if (!ready.more) t.busy = false;
  if (ready.samples) {
    // Mode, mute and strain may have changed during synthesis, in which case the samples are
    // dropped.
    if (t.config.mode == TrMode::kVoice && !t.muted.contains(ready.peer) && !t.strained) {
      // Remembered so that caption_send can recognise this speech through is_echo and not send it
      // as the member's own words.
      echo_remember(t.echo, ready.text, t.clock->now());
      session::dub_push(*t.dub, ready.peer, std::move(*ready.samples), t.config.voice_gain);
    }
  }
  // Comes after the push, so that the next line's lag includes the audio just added.
  if (!ready.more) speak_next(t);
}

}  // namespace hv::translate
