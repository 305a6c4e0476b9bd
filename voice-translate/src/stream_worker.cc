// The stream worker: takes "stream_begin", "stream_cut" and "stream_end" from
// its queue and, while a stream runs, feeds new ring audio to the streaming
// recogniser every 40 ms, writing "partial" when the text changed. Without a
// streaming recogniser every stream command is answered "not_loaded".
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "base/thread_name.h"
#include "voice-translate/src/command_fields.h"
#include "voice-translate/src/engine_state.h"

namespace hv::vt {
namespace {

// At 16 kHz this is 640 samples, so most feeds only fill the recogniser's buffer and complete no
// chunk.
constexpr auto kFeedInterval = std::chrono::milliseconds(40);

bool known_chunk_ms(int64_t ms) { return ms == 80 || ms == 160 || ms == 320 || ms == 560 || ms == 1120; }

}  // namespace

// Hands every ring sample past the read position to the recogniser and runs
// its complete chunks. Falling more than the ring's length behind, or a
// recogniser error, ends the stream with an error event.
void stream_feed(EngineState& state, bool partials) {
  StreamingAsr& asr = *state.streaming_asr;
  std::vector<float> samples;
  {
    // The lock covers only the copy. The recogniser runs after it is released, so inference
    // doesn't hold up whoever fills the ring.
    MutexLock ring(state.ring_mu);
    const uint64_t total = state.ring.total;
    // Samples older than kRingLen have been overwritten, so a read position further back can't be
    // served without a gap.
    if (state.stream_read_pos + kRingLen < total) {
      state.stream_active.exchange(false);
      state.out.emit_error(nullptr, "too_old", "stream fell behind the 30 s buffer");
      return;
    }
    state.ring.copy(state.stream_read_pos, total, samples);
    state.stream_read_pos = total;
  }
  if (samples.empty()) return;
  try {
    // Taken before the new audio goes in, so a chunk that adds no text writes no event.
    const std::string before = asr.current_text();
    asr.push_audio(samples);
    const StreamingAsr::ChunkRun run = asr.process_chunks();
    // Without a complete chunk there is no new text and no time to average, and the division below
    // needs a count above 0.
    if (run.num_chunks == 0) return;
    const double per_chunk = run.ms / run.num_chunks;
    state.rtf.rtf_update(asr.chunk_ms(), per_chunk);
    std::string text = asr.current_text();
    if (partials && text != before) {
      state.out.write_event_line({{"event", "partial"},
                                  {"text", std::move(text)},
                                  {"ms", std::round(per_chunk)},
                                  {"chunk_ms", asr.chunk_ms()},
                                  {"end", state.stream_read_pos},
                                  {"lang", asr.lang()}});
    }
  } catch (const std::exception& e) {
    state.stream_active.exchange(false);
    state.out.emit_error(nullptr, "model_error", e.what());
  }
}

namespace {

// A rejected field returns before anything is changed, so a stream that is already running carries
// on. A valid command restarts it.
void stream_begin(EngineState& state, const nlohmann::json& cmd, const nlohmann::json& id)
    REQUIRES(state.stream_asr_mu) {
  const auto from = unsigned_field(cmd, "from", 0);
  const auto chunk = integer_field(cmd, "chunk_ms", 0);
  const auto lang = text_field(cmd, "lang", "auto");
  if (!from || !chunk || !lang) {
    state.out.emit_error(id, "bad_request", !from ? "from" : !chunk ? "chunk_ms" : "lang");
    return;
  }
  // A length outside the known set, such as 0 or 200, leaves the choice to the measured speeds.
  const int chunk_ms = known_chunk_ms(*chunk) ? static_cast<int>(*chunk) : state.rtf.default_chunk_ms();
  {
    MutexLock ring(state.ring_mu);
    const uint64_t total = state.ring.total;
    const uint64_t oldest = total >= kRingLen ? total - kRingLen : 0;
    // Clamps the start to what the ring still holds. With 1,000 samples more than kRingLen
    // written, a "from" of 0 becomes 1,000, and one beyond the total becomes the total. The
    // "begun" event reports the position really used.
    state.stream_read_pos = std::min(total, std::max(*from, oldest));
  }
  StreamingAsr& asr = *state.streaming_asr;
  try {
    asr.stream_reset(chunk_ms, asr.prompt_for_lang(*lang));
  } catch (const std::exception& e) {
    // The reset may have stopped halfway, so an earlier stream can't go on either.
    state.stream_active.exchange(false);
    state.out.emit_error(id, "model_error", e.what());
    return;
  }
  // Set before the first feed, because stream_feed clears the flag again on failure.
  state.stream_active.exchange(true);
  state.out.write_event_line(
      {{"event", "stream"}, {"id", id}, {"state", "begun"}, {"chunk_ms", chunk_ms}, {"from", state.stream_read_pos}});
  // Audio already in the ring is decoded now instead of at the next interval.
  stream_feed(state, true);
}

void stream_cut(EngineState& state, const nlohmann::json& cmd, const nlohmann::json& id)
    REQUIRES(state.stream_asr_mu) {
  if (!state.stream_active.load()) {
    state.out.emit_error(id, "bad_request", "no stream");
    return;
  }
  const auto seq = integer_field(cmd, "seq", 0);
  if (!seq) {
    state.out.emit_error(id, "bad_request", "seq");
    return;
  }
  // Brings the recogniser up to the newest sample before the cut. Partials are off because the
  // "final" event carries the text.
  stream_feed(state, false);
  StreamingAsr& asr = *state.streaming_asr;
  try {
    StreamingAsr::Final f = asr.finish_segment();
    state.out.write_event_line({{"event", "final"},
                                {"id", id},
                                {"seq", *seq},
                                {"text", std::move(f.text)},
                                {"ms", std::round(f.ms)},
                                {"end", state.stream_read_pos},
                                {"lang", asr.lang()}});
  } catch (const std::exception& e) {
    state.out.emit_error(id, "model_error", e.what());
  }
}

}  // namespace

// The caller must hold stream_asr_mu, as stream_worker does. A name other than the three below
// gets no answer.
void stream_command(EngineState& state, const nlohmann::json& cmd) {
  const nlohmann::json id = command_id(cmd);
  if (!state.streaming_asr) {
    state.out.emit_error(id, "not_loaded", "asr_stream");
    return;
  }
  const std::string name = cmd.value("cmd", std::string());
  if (name == "stream_begin") {
    stream_begin(state, cmd, id);
  } else if (name == "stream_cut") {
    stream_cut(state, cmd, id);
  } else if (name == "stream_end") {
    // Audio since the last feed is not decoded here; a client that wants its text sends
    // "stream_cut" first.
    state.stream_active.exchange(false);
    state.out.write_event_line({{"event", "stream"}, {"id", id}, {"state", "ended"}});
  }
}

void stream_worker(EngineState& state) {
  set_current_thread_name("hv-vt-stream");
  CommandQueue& q = state.streams;
  while (true) {
    std::optional<nlohmann::json> cmd;
    {
      MutexLock lock(q.mu);
      // A wake-up that finds neither a command nor the stop flag waits for
      // the rest of the same 40 ms.
      q.wake.wait_for(lock, kFeedInterval, [&]() REQUIRES(q.mu) { return q.stop || !q.items.empty(); });
      if (q.stop) return;  // commands still queued are dropped unanswered
      if (!q.items.empty()) {
        // Moved out under the queue's lock, which is released before the slow work so that new
        // commands can be queued meanwhile.
        cmd = std::move(q.items.front());
        q.items.pop_front();
      }
    }
    MutexLock lock(state.stream_asr_mu);
    if (cmd) {
      // Commands take precedence over the periodic feed, and one is handled per turn.
      stream_command(state, *cmd);
    } else if (state.stream_active.load() && state.streaming_asr) {
      stream_feed(state, true);
    }
  }
}

}  // namespace hv::vt
