// The base audio part: the receive tables kept for real, and a sound share
// that announces itself and its end to the room.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/media_clock.h"
#include "desktop/relay/relay.h"
#include "desktop/session/ports/session_audio.h"
#include "desktop/session/src/json_read.h"
#include "desktop/session/voice.h"

namespace hv::session {
namespace {

constexpr uint32_t kVoiceBitrate = 32000;

void send_text(const relay::RelayLink& link, const nlohmann::json& message) {
  const std::string text = json_compact(message);
  relay::relay_send(link, relay::SendClass::kControl, Bytes(text.begin(), text.end()));
}

// Tells the room about the share; the frames themselves come from the
// capture's sender once the sound capture runs.
class AnnouncedSoundShare final : public SoundShare {
 public:
  AnnouncedSoundShare(relay::RelayLink link, std::vector<std::shared_ptr<SoundCapture>> captures, std::string label)
      : link_(std::move(link)), captures_(std::move(captures)), label_(std::move(label)) {}

  void announce() override {
    MutexLock lock(mu_);
    if (!stopped_) send_text(link_, {{"label", label_}, {"on", true}, {"t", "sound"}});
  }
  void stop() override {
    {
      MutexLock lock(mu_);
      if (std::exchange(stopped_, true)) return;
      captures_.clear();
    }
    send_text(link_, {{"on", false}, {"t", "sound"}});
  }

 private:
  const relay::RelayLink link_;
  Mutex mu_;
  std::vector<std::shared_ptr<SoundCapture>> captures_ GUARDED_BY(mu_);
  const std::string label_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace

void SessionAudio::b2b_apply(const nlohmann::json& m, Clock::TimePoint now) {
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
  audio::sound_receiver_announce(*room_sound, peer, on, name, label, static_cast<double>(media_clock_us()) / 1000.0);
}

void SessionAudio::sound_receivers_clear() {
  MutexLock lock(room_sound->mu);
  audio::sound_receivers_retain(*room_sound, {});
}

void SessionAudio::sound_receivers_retain(const std::set<uint32_t>& peers) {
  MutexLock lock(room_sound->mu);
  audio::sound_receivers_retain(*room_sound, peers);
}

std::shared_ptr<SoundShare> SessionAudio::sound_share_start(const relay::RelayLink& link,
                                                            std::vector<std::shared_ptr<SoundCapture>> captures,
                                                            std::string_view label) {
  auto share = std::make_shared<AnnouncedSoundShare>(link, std::move(captures), audio::sound_share_label(label));
  share->announce();
  return share;
}

void SessionAudio::voice_receivers_retain(const std::set<uint32_t>& peers) {
  MutexLock lock(voice_rx->mu);
  std::erase_if(voice_rx->table.receivers, [&](const auto& e) { return !peers.contains(e.first); });
}

void SessionAudio::voice_state_reset(uint32_t peer) {
  MutexLock lock(voice_rx->mu);
  auto it = voice_rx->table.receivers.find(peer);
  // The receiver's last arrival stands in for now: the reset follows a packet
  // list, and the fresh receiver only starts its timers from it.
  if (it != voice_rx->table.receivers.end()) (void)audio::voice_state_reset(*it->second, it->second->last_arrival);
}

std::map<uint32_t, float> SessionAudio::voice_levels() {
  std::map<uint32_t, float> levels;
  MutexLock lock(voice_rx->mu);
  for (const auto& [peer, r] : voice_rx->table.receivers) levels.emplace(peer, r->level);
  return levels;
}

Result<std::shared_ptr<SessionAudio>, std::string> session_audio_new(const JoinConfig& config) {
  auto sender = audio::voice_sender_new(config.aec, kVoiceBitrate);
  if (!sender) return sender.error();
  auto part = std::make_shared<SessionAudio>();
  {
    MutexLock lock(part->voice_tx->mu);
    part->voice_tx->sender = std::move(*sender);
  }
  {
    MutexLock lock(part->voice_rx->mu);
    part->voice_rx->table.low_delay = config.low_delay;
  }
  return part;
}

}  // namespace hv::session
