/*
 * Mixes the DAW, voices and other sounds into 20 ms blocks on a thread of its own, limits and
 * encodes them, and hands each message to a sink. Setters record what the room and the capture
 * report and recompute the outcome under mu. Each round copies that outcome, mixes without holding
 * mu, then writes back what it learned: whether the local capture is deaf and whether the relay
 * copy arrives. These can change the outcome, which the following round acts on. round_mu is held
 * for a whole round, so a halt can wait for one to finish.
 */
#include "desktop/audio/program_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "base/byte_writer.h"
#include "base/check.h"
#include "base/log.h"
#include "base/media_clock.h"
#include "base/random.h"
#include "base/thread_name.h"
#include "desktop/audio/src/cycle_pace.h"
#include "desktop/audio/sound_frame.h"
#include "desktop/audio/sound_input.h"
#include "desktop/records/media_header.h"
#include "platform/audio/sleep.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kProgramMixLog = "hv_engine::program";
// A block's peak must exceed this to count as sound, about -80 dB relative to full scale.
constexpr float kDawHeard = 0.0001f;
// In blocks of 20 ms, deafness takes 400 silent ones while the DAW plays, and hearing again takes
// 20 loud ones in a row.
constexpr uint32_t kDeafAfterMs = 8000, kHearingAfterMs = 400, kBlockMs = 20;
constexpr auto kIdleRound = 50ms;
constexpr auto kRecentlyPlaying = 2s;
constexpr auto kRelayArriving = 500ms;
constexpr auto kProgramRateWindow = 2s;
constexpr size_t kProgramMessageLen = records::kMediaHeaderLen + kSoundFrameBufferLen;

// The watcher count is left out, so viewers coming and going do not fill the log by themselves.
bool outcome_logged_differs(const ProgramOutcome& a, const ProgramOutcome& b) {
  return a.sending != b.sending || a.daw_wanted != b.daw_wanted || a.relay_wanted != b.relay_wanted ||
         a.daw_source != b.daw_source || a.note != b.note;
}

}  // namespace

ProgramMixer program_mixer_new() {
  ProgramMixer m;
  m.mix.assign(kSoundBlock, 0.0f);
  m.scratch.assign(kSoundBlock, 0.0f);
  // The limiter's recovery per frame, for a time constant of 150 ms or 7200 frames: about 0.00014
  // of the remaining distance.
  m.release = static_cast<float>(1.0 - std::exp(-1.0 / (0.150 * 48000.0)));
  m.frame.assign(kSoundFrameBufferLen, 0);
  m.message.assign(kProgramMessageLen, 0);
  return m;
}

// Blocks missed by a late round still count in the numbering, so a receiver sees a gap rather than
// shifted time. Three blocks add 3 to the sequence and three blocks' worth of samples to the
// position.
void program_skip_blocks(ProgramMixer& m, uint64_t blocks) {
  if (!m.running) return;
  m.sequence += static_cast<uint32_t>(blocks);
  m.sample_position += blocks * kSoundFrameSamples;
}

// The order of the writes is the layout of the message. Only the payload is taken from m.frame,
// from behind its head; the head is written afresh here. Zero is returned when the writer reports
// that something did not fit.
size_t program_frame_build(ProgramMixer& m, size_t payload_len, uint64_t now_us) {
  records::MediaHeader h;
  h.kind = records::MediaKind::kProgramAudio;
  h.seq = m.sequence;
  h.sent_us = now_us;
  ByteWriter out(MutableByteSpan(m.message.data(), m.message.size()));
  records::media_header_write(h, out);
  out.write_u8(kSoundFrameMagic);
  out.write_u8(hv::kSoundFrameVersion);
  out.write_u8(static_cast<uint8_t>(CodecId::kOpus));
  out.write_u8(m.sequence == 0 ? hv::kSoundFrameFirstOfStream : 0);
  out.write_u32_le(m.stream_id);
  out.write_u32_le(m.sequence);
  out.write_u64_le(m.sample_position);
  out.write_u16_le(kSoundFrameSamples);
  out.write_u8(2);
  out.write_u8(0);
  out.write(ByteSpan(m.frame.data() + kSoundFrameHeadLen, payload_len));
  return out.ok() ? records::kMediaHeaderLen + kSoundFrameHeadLen + payload_len : 0;
}

// Runs one block through mixing, limiting, deafness detection and encoding. The first three happen
// even when nothing is sent, so the state is current when sending starts. The returned span points
// into m.message and holds only until the next step overwrites it.
std::optional<ByteSpan> program_step(ProgramMixer& m, const ProgramInputSet& in, const ProgramStepArgs& a) {
  // Every input is pulled every step, mixed or not, so none runs ahead.
  std::fill(m.mix.begin(), m.mix.end(), 0.0f);
  std::fill(m.scratch.begin(), m.scratch.end(), 0.0f);
  // The peak is needed for the deafness test even when this source is not mixed in.
  const float daw_level = in[kProgramDawLocal]->pull(m.scratch, 1.0f);
  if (a.daw_source == DawSource::kLocal)
    for (size_t i = 0; i < kSoundBlock; ++i) m.mix[i] += m.scratch[i];
  std::fill(m.scratch.begin(), m.scratch.end(), 0.0f);
  in[kProgramDawRelay]->pull(m.scratch, 1.0f);
  if (a.daw_source == DawSource::kRelay)
    for (size_t i = 0; i < kSoundBlock; ++i) m.mix[i] += m.scratch[i];
  // These inputs have consecutive indices and are wanted in every mix, so they are added straight
  // into it without the scratch block.
  for (size_t k = kProgramVoices; k <= kProgramOwnSound; ++k) in[k]->pull(m.mix, 1.0f);

  // The gain in a local: a store into the mix could otherwise be the gain,
  // and each frame would wait for it to be read back.
  float* const mix = m.mix.data();
  const float release = m.release;
  float gain = m.gain;
  for (size_t i = 0; i < kSoundBlock; i += 2) {
    const float peak = std::max(std::fabs(mix[i]), std::fabs(mix[i + 1]));
    const float target = peak > kProgramCeiling ? kProgramCeiling / peak : 1.0f;
    // The gain falls at once and recovers slowly. A peak at twice the ceiling sets 0.5 for that
    // very frame; a quiet frame after it raises the gain by only 0.00007. Recovery never passes
    // target, so the ceiling holds. Both channels share the gain, which keeps the stereo balance.
    gain = target < gain ? target : gain + (target - gain) * release;
    if (gain < 1.0f) {
      mix[i] *= gain;
      mix[i + 1] *= gain;
    }
  }
  m.gain = gain;

  if (a.capturing) {
    if (daw_level > kDawHeard) {
      m.silence_ms = 0;
      m.signal_ms += kBlockMs;
      if (m.signal_ms >= kHearingAfterMs) m.deaf = false;
    } else {
      m.signal_ms = 0;
      // Silence proves nothing while the DAW is stopped, so silence_ms then keeps its value; one
      // loud block sets it back to zero.
      if (a.daw_playing) {
        m.silence_ms += kBlockMs;
        if (m.silence_ms >= kDeafAfterMs) m.deaf = true;
      }
    }
  }

  // Clearing running makes the next send begin a new stream with a new id, while the encoder is
  // kept for it.
  if (!a.sending) {
    m.running = false;
    return std::nullopt;
  }
  // Created on the first block to be sent; after a failure the next step tries again.
  if (!m.encoder) {
    auto encoder = sound_opus_encoder_new(kProgramBitrate, kProgramComplexity);
    if (!encoder.ok()) {
      log_warn(kProgramMixLog, "program mix: {}", encoder.error());
      return std::nullopt;
    }
    m.encoder.emplace(std::move(*encoder));
  }
  if (!m.running) {
    m.running = true;
    // Setting the lowest bit keeps the stream id from ever being zero.
    m.stream_id = (m.random_id ? m.random_id() : SystemRandom::instance().next_u32()) | 1u;
    m.sequence = 0;
    m.sample_position = 0;
  }
  size_t len = 0;
  if (sound_opus_encode(*m.encoder, m.mix, m.frame)) len = program_frame_build(m, m.frame.size() - kSoundFrameHeadLen, a.now_us);
  // The counters advance even when encoding failed, so the lost block shows as a gap in the
  // sequence.
  ++m.sequence;
  m.sample_position += kSoundFrameSamples;
  if (len == 0) return std::nullopt;
  return ByteSpan(m.message.data(), len);
}

ProgramMix::ProgramMix(Sink sink_in, Clock& clock) : sink(std::move(sink_in)), clock_(clock) {
  for (size_t k = 0; k < kProgramInputs; ++k) {
    const bool relay = k == kProgramDawRelay;
    // At 48 kHz the relay copy starts at 100 ms and is trimmed above 400 ms; the other inputs
    // start at 40 ms and are trimmed above 120 ms.
    inputs_[k] = std::make_shared<ProgramInput>(relay ? 4800 : 1920, relay ? 19200 : 5760, clock);
  }
}

void program_push_sounds(ProgramInput& input, std::span<const float> stereo) noexcept { input.push_sounds(stereo); }
void program_push_voices(ProgramInput& input, std::span<const float> mono) noexcept { input.push_voices(mono); }

// The caller holds mu. The log line is returned rather than written, so that it can be logged
// after the lock is released. The frame count, bit rate and limiter figures are left alone, as the
// rounds maintain those.
std::optional<std::string> program_status_update(ProgramState& s) {
  const ProgramOutcome next = program_decide(s.room, s.daw_local, s.deaf, s.relay_arriving);
  std::optional<std::string> line;
  if (outcome_logged_differs(next, s.outcome))
    line = fmt::format("program mix: {} ({}), watchers {}", next.sending ? "on" : "off", next.note, s.room.watchers);
  s.outcome = next;
  ProgramStatus& st = s.status;
  st.sending = next.sending;
  st.watchers = s.room.watchers;
  st.daw_sender = s.room.daw_sender;
  st.daw_local = s.daw_local;
  st.deaf = s.deaf;
  st.daw_source = next.daw_source;
  st.relay_wanted = next.relay_wanted;
  st.relay_arriving = s.relay_arriving;
  st.note = next.note;
  return line;
}

// Logs outside every lock: a log sink may wake waiters that take other locks.
static void log_outcome(const std::optional<std::string>& line) {
  if (line) log_info(kProgramMixLog, "{}", *line);
}

void program_update_inputs(ProgramMix& mix, const ProgramRoom& room) {
  std::optional<std::string> line;
  {
    MutexLock lock(mix.mu);
    mix.state.room = room;
    line = program_status_update(mix.state);
  }
  log_outcome(line);
}

void program_set_daw_playing(ProgramMix& mix, bool playing) {
  const Clock::TimePoint now = mix.clock().now();
  MutexLock lock(mix.mu);
  mix.state.playing = playing;
  // Stamped on each report, even an unchanged one, because a round ignores a playing report that
  // is 2 s old or more.
  mix.state.playing_at = now;
}

void program_set_daw_capture_state(ProgramMix& mix, DawCaptureState state) {
  std::optional<std::string> line;
  {
    MutexLock lock(mix.mu);
    // Returning early keeps a repeated report from clearing deaf, which would restart the 8 s
    // wait.
    if (mix.state.daw_local == state) return;
    mix.state.daw_local = state;
    mix.state.deaf = false;
    line = program_status_update(mix.state);
  }
  log_outcome(line);
}

bool program_wants_daw_capture(ProgramMix& mix) {
  MutexLock lock(mix.mu);
  return mix.state.outcome.daw_wanted;
}

bool program_flag(ProgramMix& mix) {
  MutexLock lock(mix.mu);
  return mix.state.outcome.relay_wanted;
}

ProgramStatus program_status(ProgramMix& mix) {
  MutexLock lock(mix.mu);
  return mix.state.status;
}

ProgramRounds::ProgramRounds() : mixer_(program_mixer_new()) {}

// Does one block and returns how long to sleep before the next. mu is taken twice, briefly, at the
// start and after the mixing, so setters never wait for the encoder.
Clock::Duration ProgramRounds::round(ProgramMix& mix) {
  const ProgramInputSet& in = mix.inputs();
  ProgramOutcome out;
  bool capturing = false, playing = false;
  const Clock::TimePoint now = mix.clock().now();
  {
    MutexLock lock(mix.mu);
    out = mix.state.outcome;
    capturing = mix.state.daw_local == DawCaptureState::kCapturing;
    const std::optional<Clock::TimePoint> at = mix.state.playing_at;
    // A report may be stamped after now was read; it then counts as recent.
    playing = mix.state.playing && at && (now < *at || now - *at < kRecentlyPlaying);
  }
  const bool active = out.sending || out.daw_wanted;
  // Going active or idle starts afresh: inputs switched, hearing counters cleared, and the pacing
  // counted from this moment, so idle time is not taken for missed blocks.
  if (active != active_) {
    for (const auto& input : in) input->enable(active);
    mixer_.running = false;
    mixer_.signal_ms = mixer_.silence_ms = 0;
    mixer_.deaf = false;
    start_ = now;
    blocks_ = 0;
    active_ = active;
  }
  if (capturing != capturing_) {
    mixer_.signal_ms = mixer_.silence_ms = 0;
    mixer_.deaf = false;
    capturing_ = capturing;
  }
  // This must follow the switch above, which turns on every input; the two DAW inputs stay on only
  // while their source is in use.
  in[kProgramDawLocal]->enable(capturing && active);
  in[kProgramDawRelay]->enable(out.relay_wanted && active);
  if (!active) return kIdleRound;

  const std::optional<ByteSpan> message =
      program_step(mixer_, in,
                   {.sending = out.sending,
                    .daw_source = out.daw_source,
                    .capturing = capturing,
                    .daw_playing = playing,
                    .now_us = media_clock_us()});
  bool arriving = false;
  if (out.relay_wanted) {
    const auto age = in[kProgramDawRelay]->age();
    arriving = age && *age < kRelayArriving;
  }
  const Clock::TimePoint after = mix.clock().now();
  std::optional<std::string> line;
  {
    MutexLock lock(mix.mu);
    ProgramState& s = mix.state;
    // The outcome is recomputed only when one of the two findings changed; most rounds skip it.
    if (mixer_.deaf != s.deaf || arriving != s.relay_arriving) {
      s.deaf = mixer_.deaf;
      s.relay_arriving = arriving;
      line = program_status_update(s);
    }
    if (message) {
      // The window is a fixed ring, so when it is full the oldest entry is dropped before the new
      // one takes its slot, with window_bytes_ kept equal to the sum of the entries.
      if (window_size_ == window_.size()) {
        window_bytes_ -= window_[window_head_].len;
        window_head_ = (window_head_ + 1) % window_.size();
        --window_size_;
      }
      window_[(window_head_ + window_size_) % window_.size()] = {after, message->size()};
      ++window_size_;
      window_bytes_ += message->size();
      ++s.status.frames;
    }
    while (window_size_ > 0 && after - window_[window_head_].at > kProgramRateWindow) {
      window_bytes_ -= window_[window_head_].len;
      window_head_ = (window_head_ + 1) % window_.size();
      --window_size_;
    }
    // Bytes over 2 s, times 8 bits, over 2000 ms: 40000 bytes give 160 kbps.
    s.status.kbps = static_cast<uint32_t>(window_bytes_ / 250);
    // A gain of 0.5 shows as about 6 dB; the floor avoids the logarithm of zero and caps the
    // figure at 120 dB.
    s.status.limit_db = -20.0f * std::log10(std::max(mixer_.gain, 0.000001f));
  }
  log_outcome(line);
  // The sink runs without mu but inside the round, so a slow sink delays the next block and a halt
  // waits for it.
  if (message && mix.sink) mix.sink(*message);

  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(mix.clock().now() - start_);
  const CyclePace pace = cycle_pace(blocks_, elapsed);
  // With blocks_ at 10 and a next cycle of 13, two blocks were missed; the step already counted
  // block 10 itself.
  if (pace.next_cycle > blocks_ + 1) program_skip_blocks(mixer_, pace.next_cycle - blocks_ - 1);
  blocks_ = pace.next_cycle;
  return pace.wake ? std::chrono::duration_cast<Clock::Duration>(*pace.wake - elapsed) : Clock::Duration::zero();
}

void program_mix_thread(std::stop_token stop, ProgramMix& mix) {
  set_current_thread_name("hv-program");
  ProgramRounds rounds;
  for (;;) {
    Clock::Duration wait;
    {
      MutexLock round(mix.round_mu);
      // Checked under round_mu, so no round can begin once program_halt has returned. Disabling
      // the inputs on the way out empties them and makes later pushes do nothing.
      if (mix.stop.load(std::memory_order_acquire) || stop.stop_requested()) {
        for (const auto& input : mix.inputs()) input->enable(false);
        return;
      }
      wait = rounds.round(mix);
    }
    // At most one block's wait: a join waits no longer than that.
    if (wait > Clock::Duration::zero()) platform::thread_sleep(wait);
  }
}

// The thread works on a plain reference to this object, so it must be joined before the members
// go. A thread cannot join itself, hence the check that the last owner is not the mixing thread.
ProgramMix::~ProgramMix() {
  if (!thread_.joinable()) return;
  HV_CHECK(thread_.get_id() != std::this_thread::get_id());
  thread_.request_stop();
  thread_.join();
}

void program_halt(ProgramMix& mix) {
  mix.stop.store(true, std::memory_order_release);
  // Taking the lock waits for a round in progress, so the sink is not called after this returns.
  // The thread itself is joined later, by the destructor.
  MutexLock round(mix.round_mu);
}

std::shared_ptr<ProgramMix> program_start(ProgramMix::Sink sink, Clock& clock) {
  auto mix = std::make_shared<ProgramMix>(std::move(sink), clock);
  try {
    mix->thread_ = std::jthread(program_mix_thread, std::ref(*mix));
  } catch (const std::system_error& e) {
    // A mix without a thread is still returned: its inputs stay disabled, so pushes are ignored,
    // and the destructor finds nothing to join.
    log_warn(kProgramMixLog, "program mix: {}", e.what());
  }
  return mix;
}

}  // namespace hv::audio
