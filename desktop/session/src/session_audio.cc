// The base audio part: the receive tables kept for real, and the member's
// sound share on the session's relay link.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/media_clock.h"
#include "desktop/audio/sound_share.h"
#include "desktop/relay/relay.h"
#include "desktop/session/ports/session_audio.h"
#include "desktop/session/src/json_read.h"
#include "desktop/session/voice.h"

namespace hv::session {
namespace {

// Implements the session's base audio part: it keeps the voice and room sound receive tables,
// starts the member's sound share and feeds the program. Relay messages go in through small calls
// that take the table's own lock, while the status calls return copies for the published state. A
// sound share sends through RelayShareLink, which can be closed so that late sends do nothing. The
// program is created by program_begin and stays allocated after program_stop, so most program
// calls first test only whether it exists.
constexpr uint32_t kVoiceBitrate = 32000;

// The session's relay link as the sound share sends on it.
class RelayShareLink final : public audio::SoundShareLink {
 public:
  RelayShareLink(relay::RelayLink link, std::function<bool()> may_send_unsealed)
      : link_(std::move(link)), may_send_unsealed_(std::move(may_send_unsealed)) {}

  void send_control(std::string_view text) override {
    MutexLock lock(mu_);
    // The closed test and the send happen under one lock, so close() cannot return between them
    // and leave a send still to come.
    if (!closed_) relay::relay_send(link_, relay::SendClass::kControl, Bytes(text.begin(), text.end()));
  }
  // The relay's queue takes its own copy of each message.
  void send_audio(ByteSpan message) noexcept override {
    MutexLock lock(mu_);
    if (!closed_) relay::relay_send(link_, relay::SendClass::kAudio, Bytes(message.begin(), message.end()));
  }
  // An empty function means that there is no restriction, and sending is allowed.
  bool may_send_unsealed() noexcept override { return !may_send_unsealed_ || may_send_unsealed_(); }
  // The sending thread is not joined: once closed, a cycle still under way
  // sends nothing, so the link is never used after the share stopped.
  void close() {
    // Waits for a send in progress; once this returns, send_control and send_audio drop what they
    // are given.
    MutexLock lock(mu_);
    closed_ = true;
  }

 private:
  const relay::RelayLink link_;
  const std::function<bool()> may_send_unsealed_;
  Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
};

// The member's running sound share, with the captures that fill its inputs;
// the captures stop when the share stops.
class AudioSoundShare final : public SoundShare {
 public:
  AudioSoundShare(std::shared_ptr<audio::SoundShare> share, std::shared_ptr<RelayShareLink> link,
                  std::vector<std::shared_ptr<SoundCapture>> captures)
      : share_(std::move(share)), link_(std::move(link)), captures_(std::move(captures)) {}
  // The destructor stops the share again even after an explicit stop(), so each step of stop() has
  // to bear being repeated.
  ~AudioSoundShare() override { stop(); }

  void announce() override {
    // A stopped share is not announced again, which would tell the room about sound that no longer
    // comes.
    if (!audio::sound_share_stopped(*share_)) audio::sound_share_announce(*share_);
  }
  void stop() override {
    audio::sound_share_stop(*share_);
    // The link is closed only after sound_share_stop, so it is still open for anything that call
    // sends. The captures are released last, when nothing can go out any more.
    link_->close();
    MutexLock lock(mu_);
    captures_.clear();
  }
  std::optional<SoundShareTempo> tempo() override {
    const audio::SoundShareStatus st = audio::sound_share_snapshot(*share_);
    // No tempo is reported until one has been detected, so callers do not take a default bpm for a
    // measured one.
    if (!st.tempo_detected) return std::nullopt;
    return SoundShareTempo{st.tempo.bpm, st.tempo.since_beat_ms};
  }
  std::vector<std::shared_ptr<audio::SoundInput>> inputs() const override { return share_->params().inputs; }
  std::optional<MySound> snapshot() override {
    const audio::SoundShareStatus st = audio::sound_share_snapshot(*share_);
    MySound m{.active = true, .label = st.label, .kbps = st.kbps, .frames = st.frames, .peaks = st.levels, .tempo = {}};
    if (st.tempo_detected) m.tempo = SoundTempo{st.tempo.bpm, st.tempo.confidence, st.tempo.since_beat_ms};
    return m;
  }

 private:
  const std::shared_ptr<audio::SoundShare> share_;
  const std::shared_ptr<RelayShareLink> link_;
  Mutex mu_;
  std::vector<std::shared_ptr<SoundCapture>> captures_ GUARDED_BY(mu_);
};

}  // namespace

void SessionAudio::b2b_apply(const nlohmann::json& m, Clock::TimePoint now) {
  // Missing a, b, air and to stay empty and can be told from a real 0, while missing durations
  // count as 0 ms.
  const audio::B2bMessage message{
      .on = json_flag(m, "on"),
      .a = json_number_f64(m, "a"),
      .b = json_number_f64(m, "b"),
      .air = json_number_f64(m, "air"),
      .to = json_number_f64(m, "to"),
      .in_ms = json_number_f64(m, "in_ms").value_or(0),
      .fade_ms = json_number_f64(m, "fade_ms").value_or(0),
      .done_ms = json_number_f64(m, "done_ms").value_or(0),
  };
  // The room sound mix runs on the media clock; the handover shares it.
  audio::b2b_apply(*b2b, message, media_clock_ms(now));
}

B2bView SessionAudio::b2b_status(Clock::TimePoint now) {
  const audio::B2bStatus s = audio::b2b_status(*b2b, media_clock_ms(now));
  return {s.on, s.a, s.b, s.air, s.to, s.starts_in_ms, s.progress, s.fade_ms};
}

void SessionAudio::sound_announce(uint32_t peer, bool on, std::string_view name, std::string_view label) {
  MutexLock lock(room_sound->mu);
  // Microseconds become milliseconds here, 1500000 giving 1500.0, the same conversion that
  // sound_mix_thread uses, so both speak of the same time.
  audio::sound_receiver_announce(*room_sound, peer, on, name, label, static_cast<double>(media_clock_us()) / 1000.0);
}

void SessionAudio::sound_receivers_clear() {
  MutexLock lock(room_sound->mu);
  // Keeping an empty set of peers removes every receiver.
  audio::sound_receivers_retain(*room_sound, {});
}

void SessionAudio::sound_receivers_retain(const std::set<uint32_t>& peers) {
  MutexLock lock(room_sound->mu);
  audio::sound_receivers_retain(*room_sound, peers);
}

std::shared_ptr<SoundShare> SessionAudio::sound_share_start(const relay::RelayLink& link, SoundShareSources sources,
                                                            std::string_view label,
                                                            std::function<bool()> may_send_unsealed) {
  // One link object is shared by the running share and the AudioSoundShare around it, so closing
  // it from stop() also silences the share's sending thread.
  auto share_link = std::make_shared<RelayShareLink>(link, std::move(may_send_unsealed));
  auto share = audio::sound_share_start({
      .link = share_link,
      .inputs = std::move(sources.inputs),
      .name = std::string(label),
      .program = program_ ? program_->inputs()[audio::kProgramOwnSound] : nullptr,
      .b2b = b2b,
  });
  // The returned object owns the captures, so dropping the last reference to it stops the share
  // and lets them go.
  return std::make_shared<AudioSoundShare>(std::move(share), std::move(share_link), std::move(sources.captures));
}

void SessionAudio::program_begin(const relay::RelayLink& link, Clock& clock) {
  // A second call does nothing. Since program_stop keeps the object, a stopped program is not
  // started again by this either.
  if (program_) return;
  // The sender holds its own copy of the link and does not rely on the caller's reference.
  program_ = audio::program_start(
      [link](ByteSpan message) { relay::relay_send(link, relay::SendClass::kAudio, Bytes(message.begin(), message.end())); },
      clock);
  // The room sound mix reads its program under this lock on another thread, so the input is
  // attached under it as well.
  MutexLock lock(room_sound->mu);
  room_sound->program = program_->inputs()[audio::kProgramRoomSound];
}

void SessionAudio::program_update_inputs(const ProgramInputs& in) {
  // The session may publish before a program exists; its inputs are then ignored and
  // program_status returns an empty view.
  if (!program_) return;
  // The sender code is cut to 3 before the cast, so 0 to 3 pass unchanged and a larger number
  // becomes 3, the session's code for unknown.
  audio::program_update_inputs(*program_, {.connected = in.live,
                                           .host = in.i_am_host,
                                           .watchers = in.watchers,
                                           .unwatchable = in.locked,
                                           .daw_sender = static_cast<audio::DawSender>(std::min<uint8_t>(in.daw_sender, 3))});
}

ProgramView SessionAudio::program_status() {
  if (!program_) return {};
  const audio::ProgramStatus st = audio::program_status(*program_);
  return {.sending = st.sending,
          .watchers = st.watchers,
          .daw_sender = std::string(audio::daw_sender_text(st.daw_sender)),
          .daw_local = std::string(audio::daw_capture_text(st.daw_local)),
          .deaf = st.deaf,
          .daw_source = std::string(audio::daw_source_text(st.daw_source)),
          .relay_wanted = st.relay_wanted,
          .relay_arriving = st.relay_arriving,
          .note = st.note,
          .kbps = st.kbps,
          .frames = st.frames,
          .limit_db = st.limit_db};
}

// The call names the class, so it runs this version without virtual dispatch, which would not
// reach a derived class from a destructor anyway.
SessionAudio::~SessionAudio() { SessionAudio::program_stop(); }

void SessionAudio::program_stop() {
  if (!program_) return;
  // The program is halted first and then detached from the room sound under that lock. The pointer
  // itself is kept, so calls that arrive later still find an object, and stopping again repeats
  // the same two steps.
  audio::program_halt(*program_);
  MutexLock lock(room_sound->mu);
  room_sound->program = nullptr;
}

bool SessionAudio::program_wants_relay_copy() { return program_ && audio::program_flag(*program_); }

std::shared_ptr<audio::SoundBlockSink> SessionAudio::program_relay_copy_input() {
  // Null without a program; session_publish_state asks for it even when it only ends the relay
  // copy.
  return program_ ? program_->inputs()[audio::kProgramDawRelay] : nullptr;
}

void SessionAudio::program_push_voices(std::span<const float, 960> voices, std::span<const float, 960> own) noexcept {
  if (!program_) return;
  // The two blocks go to separate inputs and are not mixed here. Each holds exactly 960 samples,
  // which the span type enforces.
  audio::program_push_voices(*program_->inputs()[audio::kProgramVoices], voices);
  audio::program_push_voices(*program_->inputs()[audio::kProgramOwnVoice], own);
}

void SessionAudio::program_set_daw_playing(bool playing) {
  if (program_) audio::program_set_daw_playing(*program_, playing);
}

void SessionAudio::voice_receivers_retain(const std::set<uint32_t>& peers) {
  MutexLock lock(voice_rx->mu);
  // Receivers of peers missing from the set are erased, so an empty set clears the table.
  std::erase_if(voice_rx->table.receivers, [&](const auto& e) { return !peers.contains(e.first); });
}

void SessionAudio::voice_state_reset(uint32_t peer) {
  MutexLock lock(voice_rx->mu);
  // A peer without a receiver is ignored; the reset does not create one.
  auto it = voice_rx->table.receivers.find(peer);
  // The receiver's last arrival stands in for now: the reset follows a packet
  // list, and the fresh receiver only starts its timers from it.
  if (it != voice_rx->table.receivers.end()) (void)audio::voice_state_reset(*it->second, it->second->last_arrival);
}

std::map<uint32_t, float> SessionAudio::voice_levels() {
  std::map<uint32_t, float> levels;
  MutexLock lock(voice_rx->mu);
  // Only peers with a receiver appear. The map is a copy, so the caller can read it after the lock
  // is released.
  for (const auto& [peer, r] : voice_rx->table.receivers) levels.emplace(peer, r->level);
  return levels;
}

Result<std::shared_ptr<SessionAudio>, std::string> session_audio_new(const JoinConfig& config) {
  // The sender is made first because it is the step that can fail. Its error goes back before any
  // part exists, and session_start_on_link then abandons the start with that text.
  auto sender = audio::voice_sender_new(config.aec, kVoiceBitrate);
  if (!sender) return sender.error();
  auto part = std::make_shared<SessionAudio>();
  {
    MutexLock lock(part->voice_tx->mu);
    part->voice_tx->sender = std::move(*sender);
  }
  {
    MutexLock lock(part->voice_rx->mu);
    // Set before the part is handed out, so the first voice packet already meets the chosen delay
    // mode.
    part->voice_rx->table.low_delay = config.low_delay;
  }
  return part;
}

}  // namespace hv::session
