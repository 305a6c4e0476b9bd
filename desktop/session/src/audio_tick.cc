// The 20 ms voice step and the session as the voice audio engine sees it.
#include <algorithm>
#include <cmath>

#include "base/media_clock.h"
#include "desktop/audio/recording_taps.h"
#include "desktop/relay/relay.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/voice.h"

namespace hv::session {
namespace {

using audio::kVoiceFrame;

// Linear gain, about -12 dB (20 x log10 of 0.251), for the member that dub_mix_block reports in
// `to`.
constexpr float kDuckedGain = 0.251f;
constexpr uint32_t kMeterBlocks = 25;  // 500 ms of dubbed speech

// Mean square of the block: samples all at 0.5 give 0.25. The sum runs in double so that small
// squares are not lost beside large ones.
float block_energy(std::span<const float, kVoiceFrame> x) noexcept {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return static_cast<float>(sum / kVoiceFrame);
}

// live, may talk, and the push-to-talk key held or (without push-to-talk) not muted.
bool talk_allowed(const UiState& ui) { return ui.status == "live" && ui.can_talk && (ui.ptt ? ui.ptt_held : !ui.muted); }

// The talk flag without waiting: when another thread holds the room state
// (picture release, media receive, the report), the last step's flag stands.
bool read_talk(Session& s) noexcept {
  if (!s.room_mu.try_lock()) {
    s.voice.talk_busy.fetch_add(1, std::memory_order_relaxed);
    return s.voice.talk.load(std::memory_order_relaxed);
  }
  const bool talk = talk_allowed(s.room.ui);
  s.room_mu.unlock();
  // Kept for the next step that finds the room state busy, and for mic_open(), which reads only
  // this flag.
  s.voice.talk.store(talk, std::memory_order_relaxed);
  return talk;
}

void send_voice(Session& s, ByteSpan packet) {
  if (s.e2e) {
    if (auto sealed = s.e2e->seal_frame(packet)) relay::relay_send(s.link, relay::SendClass::kVoice, std::move(*sealed));
    return;  // a block that cannot be sealed is not sent
  }
  relay::relay_send(s.link, relay::SendClass::kVoice, Bytes(packet.begin(), packet.end()));
}

// The translator's copy of the microphone and, while dubbed speech plays,
// how much of it the echo processing removes. Skipped when the translator
// handle is busy.
void feed_translator(Session& s, std::span<const float, kVoiceFrame> mic, bool talk, bool dubbing,
                     float raw) noexcept {
  if (!s.translator_mu.try_lock()) return;
  if (s.translator) {
    MicBlock block;
    std::copy(mic.begin(), mic.end(), block.samples.begin());
    // The samples go out whether or not the member may talk; the flag travels with them.
    block.talk = talk;
    (void)s.translator->send(std::move(block));
    if (dubbing) {
      std::optional<float> reduction;
      {
        MutexLock lock(s.voice.meter_mu);
        // Only blocks with dubbing are counted, so a window of kMeterBlocks may span pauses. `raw`
        // was measured before the sender processed the microphone, `mic` holds the samples after
        // it.
        DubEchoMeter& m = s.voice.meter;
        m.raw_energy += raw;
        m.clean_energy += block_energy(mic);
        if (++m.blocks >= kMeterBlocks) {
          // Energy ratio in dB: sums of 1.0 raw and 0.01 clean give 20 dB. A clean sum near zero
          // would blow up the division and reads as 40 dB; the 1e-6 floor keeps the logarithm
          // finite when raw is zero.
          float db = m.clean_energy > 1e-12f ? 10.0f * std::log10(std::max(m.raw_energy / m.clean_energy, 1e-6f)) : 40.0f;
          // With next to no raw energy there was no echo to remove, so the ratio means nothing and
          // the full 40 dB is reported.
          if (m.raw_energy < 1e-8f) db = 40.0f;
          reduction = db;
          m = DubEchoMeter{};
        }
      }
      // Sent once meter_mu is free, but still under translator_mu, which keeps the handle in
      // place.
      if (reduction) (void)s.translator->send(DubEcho{*reduction});
    }
  }
  s.translator_mu.unlock();
}

void update_meter(Session& s, float level) noexcept {
  if (!s.room_mu.try_lock()) return;  // busy: the meter keeps its value this round
  float& meter = s.room.ui.mic_level;
  // Smoothing that takes 30 percent of the new level: from 0, a steady level of 1 shows 0.3, then
  // 0.51, then about 0.66.
  meter = 0.3f * level + 0.7f * meter;
  s.room_mu.unlock();
}

// The audio engine's handle on a session. It holds a weak reference, so the engine does not keep a
// closed session alive; each call takes a strong one for its own duration, and once the session is
// gone it answers with silence, nothing or false.
class SessionVoice final : public audio::VoiceSession {
 public:
  explicit SessionVoice(std::weak_ptr<Session> s) : session_(std::move(s)) {}

  void audio_tick(std::span<float, kVoiceFrame> mic, const float* music_ref,
                  std::span<float, 2 * kVoiceFrame> out) noexcept override {
    if (auto s = session_.lock()) {
      session_audio_tick(*s, mic, music_ref, out);
    } else {
      // The engine's buffer is overwritten in full, voices and dub alike, so no old samples are
      // played.
      std::fill(out.begin(), out.end(), 0.0f);
    }
  }
  std::optional<audio::DawRender> daw_playout_attach(uint32_t rate, uint32_t max_frames,
                                                      std::chrono::milliseconds latency) override {
    auto s = session_.lock();
    if (!s) return std::nullopt;
    auto link = session_daw_link(*s);
    if (!link) return std::nullopt;
    return link->attach(rate, max_frames, latency);
  }
  std::unique_ptr<audio::MusicSource> room_sound_reader(uint32_t rate) override {
    auto s = session_.lock();
    return s ? session_room_sound_reader(*s, rate) : nullptr;
  }
  bool has_daw_link() override {
    auto s = session_.lock();
    return s && has_link(*s);
  }
  bool daw_plugin_fresh() noexcept override {
    auto s = session_.lock();
    // Does not wait for daw_mu: while another thread holds it, the plugin reads as not fresh for
    // this call.
    if (!s || !s->voice.daw_mu.try_lock()) return false;
    const bool fresh = s->voice.daw && s->voice.daw->plugin_fresh();
    s->voice.daw_mu.unlock();
    return fresh;
  }
  bool mic_open() noexcept override {
    auto s = session_.lock();
    return s && s->voice.talk.load(std::memory_order_relaxed);
  }
  void set_voice_out_queue_ms(uint32_t ms) noexcept override {
    if (auto s = session_.lock()) s->voice.out_queue_ms.store(ms, std::memory_order_relaxed);
  }
  void log_event(std::string_view kind, std::string_view text) override {
    if (auto s = session_.lock()) session_log_event(*s, kind, text);
  }
  audio::AudioTaps* taps() noexcept override { return &audio::recording_taps(); }

 private:
  static bool has_link(Session& s) {
    MutexLock lock(s.voice.daw_mu);
    return s.voice.daw != nullptr;
  }
  std::weak_ptr<Session> session_;
};

}  // namespace

// One step, in an order that matters: the dub comes first because its speaker change sets the
// gains the voices are decoded with, and both must be ready before the microphone is processed
// against them. Each lock is released before the next stage begins.
void session_audio_tick(Session& s, std::span<float, kVoiceFrame> mic, const float* room,
                        std::span<float, 2 * kVoiceFrame> out) noexcept {
  const Clock::TimePoint t0 = s.clock.now();
  const uint64_t now_us = media_clock_us();
  // `out` holds two mono blocks one after the other, voices then dub, not interleaved pairs. Both
  // spans write straight into it.
  const std::span<float, kVoiceFrame> voices(out.data(), kVoiceFrame);
  const std::span<float, kVoiceFrame> dub(out.data() + kVoiceFrame, kVoiceFrame);
  SessionAudio& part = *s.audio;

  const DubSpeakerChange duck = dub_mix_block(*s.voice.dub, dub);
  {
    MutexLock lock(part.voice_rx->mu);
    audio::VoiceReceiveTable& table = part.voice_rx->table;
    // The old speaker is restored before the new one is ducked, so a member named in both ends up
    // ducked. Members without a receiver are skipped.
    if (duck.from) {
      if (auto it = table.receivers.find(*duck.from); it != table.receivers.end()) it->second->target_gain = 1.0f;
    }
    if (duck.to) {
      if (auto it = table.receivers.find(*duck.to); it != table.receivers.end()) it->second->target_gain = kDuckedGain;
    }
    audio::voice_mix_decode(table, t0, now_us, voices);
  }
  // A sample that is not a number counts as sound.
  const bool dubbing = duck.to.has_value() || std::any_of(dub.begin(), dub.end(), [](float x) { return !(x == 0.0f); });
  const bool talk = read_talk(s);

  std::array<float, kVoiceFrame> reference;
  // The echo reference is the sum of what is played in this step; `room` may be null and then adds
  // nothing.
  for (size_t i = 0; i < kVoiceFrame; ++i) reference[i] = voices[i] + dub[i] + (room ? room[i] : 0.0f);
  // Must be measured before voice_packet_build, which gets `mic` as writable samples.
  // feed_translator compares it with the energy left afterwards.
  const float raw = dubbing ? block_energy(mic) : 0.0f;
  std::array<uint8_t, audio::kMaxVoicePacketLen> packet;
  std::optional<size_t> packet_len;
  float level = 0;
  {
    MutexLock lock(part.voice_tx->mu);
    // Without a sender there is no packet and the level stays 0, so the meter falls back towards
    // zero.
    if (audio::VoiceSender* sender = part.voice_tx->sender.get()) {
      packet_len = audio::voice_packet_build(*sender, mic, reference, talk, now_us, packet);
      level = sender->level;
    }
  }
  // The packet lies on the stack, so it can be sent after voice_tx->mu is released.
  if (packet_len) send_voice(s, ByteSpan(packet.data(), *packet_len));

  feed_translator(s, mic, talk, dubbing, raw);

  // While the member may not talk, silence of the same length takes the microphone's place, so a
  // block is pushed on every step and the muted microphone stays out of it.
  static constexpr std::array<float, kVoiceFrame> kSilence{};
  part.program_push_voices(voices, talk ? std::span<const float, kVoiceFrame>(mic) : kSilence);
  update_meter(s, level);
}

std::shared_ptr<audio::VoiceSession> session_voice(const std::shared_ptr<Session>& s) {
  return std::make_shared<SessionVoice>(s);
}

std::shared_ptr<DubQueue> session_dub_queue(Session& s) { return s.voice.dub; }

}  // namespace hv::session
