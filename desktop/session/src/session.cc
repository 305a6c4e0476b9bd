// Session start, its tasks and threads, publication and stop.
#include <nlohmann/json.hpp>

#include "base/check.h"
#include "base/json.h"
#include "base/log.h"
#include "base/media_clock.h"
#include "desktop/audio/daw/relay_daw_link.h"
#include "desktop/fec/fec.h"
#include "desktop/video/openh264_encoder.h"
#include "desktop/session/src/control_request.h"
#include "desktop/session/src/screen_share.h"
#include "desktop/session/src/picture_release.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/voice.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

// Builds a session on a relay link, runs its periodic tasks and threads, publishes its state and
// stops it. session_start_on_link fills the session first and then spawns the event poll, the
// ticks, the sound mix and the encoder. Each of them is counted in the TaskTracker and ends once
// it sees the room status "stopped" or is asked to stop. RoomLock guards the shared room state and
// counts itself per thread, so that sending control messages and publishing can refuse to run
// under it. session_publish_state hands numbered copies of the state to the callback.
constexpr auto kEventPoll = 2ms;
constexpr auto kTickPeriod = 50ms;
constexpr auto kMediaTickPeriod = 5ms;
constexpr auto kMixPeriod = 3ms;
constexpr size_t kMixSize = 1024;  // sets the room sound mix's buffering limit
// Events applied per poll, so that a flood cannot starve the other tasks.
constexpr int kMaxEventsPerPoll = 256;

// Counts the RoomLocks this thread holds, which lets room_lock_held_here answer without asking the
// mutex.
thread_local int t_room_locks = 0;
// Set while on_state runs. session_publish_state checks it, because publishing again from inside
// the callback would lock publish_mu a second time on the same thread.
thread_local bool t_in_state_callback = false;

// These codes travel as plain numbers through ProgramInputs and are cast to audio::DawSender in
// SessionAudio::program_update_inputs, so their values must stay in step with that enum.
constexpr uint8_t kDawSenderNobody = 0;
constexpr uint8_t kDawSenderMe = 1;
constexpr uint8_t kDawSenderOther = 2;
constexpr uint8_t kDawSenderUnknown = 3;

struct DawSender {
  uint8_t code = kDawSenderUnknown;
  // Zero means that the member's own entry has not been found yet.
  int64_t own_uid = 0;
};

// Who sends the DAW audio as this member sees it; unknown without a welcomed
// DAW link or before the member's own entry names its user id.
DawSender daw_sender_of(audio::DawLink* daw, const UiState& ui) {
  DawSender out;
  for (const Peer& p : ui.peers) {
    // A member number of 0 means none has been assigned, so an entry with number 0 is not mistaken
    // for the own one.
    if (p.peer == ui.me && ui.me != 0) out.own_uid = p.uid;
  }
  if (daw == nullptr || out.own_uid == 0) return out;
  const audio::DawLinkStatus status = daw->snapshot();
  if (!status.welcomed) return out;
  // With own_uid 7, a host_uid of 0 gives nobody, 7 gives me and 9 gives other.
  out.code = status.host_uid == 0 ? kDawSenderNobody : status.host_uid == out.own_uid ? kDawSenderMe : kDawSenderOther;
  return out;
}

bool is_stopped(Session& s) {
  RoomLock lock(s);
  return s.room.ui.status == "stopped";
}

// The encoder thread sees the stopped status at its next pass.
void wake_encoder(Session& s, bool /*stop*/) { s.encoder_slot.wake(); }

// "hv-sound-mix": one mix step every 3 ms while the session runs, until it
// stops or its destructor asks.
void sound_mix_thread(Session& s, std::stop_token stop) {
  // Without a room sound the loop is skipped, but the function still reaches ended() below, which
  // balances the started() made before the thread was created.
  const std::shared_ptr<audio::RoomSound> sound = s.audio->room_sound;
  while (sound && !stop.stop_requested()) {
    {
      MutexLock lock(s.mix_mu);
      // The wait has no predicate: a notify from abandon_start or ~Session cuts it short, and an
      // early wake only means an earlier mix step, since the step is given the actual time.
      s.mix_cv.wait_for(lock, kMixPeriod);
    }
    if (stop.stop_requested() || is_stopped(s)) break;
    // The room-state lock is never held together with the room-sound lock.
    const double now_ms = static_cast<double>(media_clock_us()) / 1000.0;
    MutexLock lock(sound->mu);
    audio::room_sound_mix_step(*sound, now_ms, kMixSize);
  }
  s.tracker->ended();
}

void spawn_tasks(const std::shared_ptr<Session>& s, std::shared_ptr<relay::LinkEvents> events) {
  // Counted before the spawn, so that all_ended cannot see zero while a task is about to start.
  s->tracker->started();
  // The task holds a shared_ptr to the session and so keeps it alive until it returns false. Every
  // path that returns false must call ended() first, or session_wait_finished runs into its
  // timeout.
  s->runtime.spawn_interval(kEventPoll, [s, events = std::move(events)] {
    // At 256 events every 2 ms, at most about 128000 events a second are applied; the rest wait in
    // the queue for the next poll.
    for (int i = 0; i < kMaxEventsPerPoll; ++i) {
      auto event = events->try_receive();
      if (!event) {
        // A start that failed stops the room without an Ended from the link.
        if (is_stopped(*s)) {
          s->tracker->ended();
          return false;
        }
        return true;
      }
      // The kind is read before the event is moved into link_event_apply; afterwards the variant's
      // content can no longer be relied on.
      const bool ended = std::holds_alternative<relay::EndedEvent>(*event);
      link_event_apply(*s, std::move(*event));
      if (ended) {
        s->tracker->ended();
        return false;
      }
    }
    return true;
  });

  s->tracker->started();
  s->runtime.spawn_interval(kTickPeriod, [s, counter = uint64_t{0}]() mutable {
    // Every tenth tick of 50 ms does the slower work, so the status report and the check of the
    // encryption view run about every 500 ms.
    ++counter;
    if (session_escape_hold_check(*s)) {
      send_control(*s, {{"reason", "esc"}, {"t", "control_revoke"}});
    }
    session_e2e_tick(*s, counter % 10 == 0);
    if (counter % 10 == 0) session_status_report(*s);
    if (is_stopped(*s)) {
      s->tracker->ended();
      return false;
    }
    return true;
  });
}

void spawn_media_tick(const std::shared_ptr<Session>& s) {
  s->tracker->started();
  s->runtime.spawn_interval(kMediaTickPeriod, [s] {
    // Tested before the pump, so that a tick which finds the room stopped releases no more media.
    if (is_stopped(*s)) {
      s->tracker->ended();
      return false;
    }
    session_media_pump(*s);
    session_picture_release_tick(*s);
    return true;
  });
}

// A start that failed after the link was opened: leave the relay and mark the
// room stopped so that the tasks already spawned end at their next check.
void abandon_start(Session& s) {
  {
    // The lock covers only the status change and is released before the threads are woken, since
    // they take it themselves to read the status.
    RoomLock lock(s);
    s.room.ui.status = "stopped";
  }
  wake_encoder(s, true);
  s.mix_cv.notify_all();
  // The audio part is still null when make_audio was what failed.
  if (s.audio) s.audio->program_stop();
  relay::relay_leave(s.link);
}

}  // namespace

Session::~Session() {
  // The order matters: request the stop, wake both threads from their waits, then join. The
  // threads use the session by plain reference, so they must be gone before its members are
  // destroyed.
  threads.request_stop();
  encoder_slot.wake();
  mix_cv.notify_all();
  threads.join();
}

void TaskTracker::started() {
  MutexLock lock(mu_);
  ++running_;
}

void TaskTracker::ended() {
  {
    MutexLock lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

bool TaskTracker::all_ended() {
  MutexLock lock(mu_);
  // Also true before anything has been started.
  return running_ == 0;
}

bool TaskTracker::wait_all_ended(std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  // False means the timeout passed with tasks still running; nothing is cancelled by it.
  return cv_.wait_for(lock, timeout, [&]() REQUIRES(mu_) { return running_ == 0; });
}

RoomLock::RoomLock(Session& s) : s_(s) {
  s_.room_mu.lock();
  ++t_room_locks;
}

RoomLock::~RoomLock() {
  --t_room_locks;
  s_.room_mu.unlock();
}

// Answers for the calling thread only; another thread may hold the lock at the same time.
bool room_lock_held_here() { return t_room_locks > 0; }

uint64_t engine_clock_ms(Session& s) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock.now().time_since_epoch()).count();
  // A time before the clock's epoch becomes 0. A bare cast would turn -5 into
  // 18446744073709551611.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void send_control(Session& s, const nlohmann::json& message) {
  // Callers must release the room-state lock before sending, so a message is put together from
  // copied values.
  HV_CHECK(!room_lock_held_here());
  const std::string text = json_compact(message);
  relay::relay_send(s.link, relay::SendClass::kControl, Bytes(text.begin(), text.end()));
}

void send_data(Session& s, const std::vector<Bytes>& messages) {
  for (const Bytes& m : messages) relay::relay_send(s.link, relay::SendClass::kData, m);
}

void session_translator_send(Session& s, TranslatorMsg msg) {
  MutexLock lock(s.translator_mu);
  // Without a translator the message is dropped, and a failed send is ignored as well.
  if (s.translator) (void)s.translator->send(std::move(msg));
}

Result<std::shared_ptr<Session>, std::string> session_start_on_link(SessionRuntime& runtime, const JoinConfig& config,
                                                                    relay::RelayLink link, SessionDeps deps) {
  auto events = link.events;
  auto s = std::make_shared<Session>(runtime, link);
  s->tickets = std::move(deps.tickets);
  s->on_state = std::move(deps.on_state);
  s->e2e = config.e2e;
  s->encoder_factory = std::move(deps.encoder_factory);
  s->share.software_encoder = deps.software_encoder ? std::move(deps.software_encoder) : video::openh264_encoder_create;
  s->fec_on = fec::fec_enabled();
  {
    MutexLock lock(s->video_rate.mu);
    // A quality above 4 falls back to 1: 4 is kept, 7 becomes 1.
    s->video_rate.rc = RateController(static_cast<Quality>(config.quality <= 4 ? config.quality : 1), s->clock.now());
  }
  {
    RoomLock lock(*s);
    RoomState& room = s->room;
    room.ui.status = "connecting";
    room.ui.muted = true;
    room.ui.low_delay = config.low_delay;
    // The injector is never left null here, which lets the encoder hooks dereference it unchecked.
    room.injector = deps.injector ? std::move(deps.injector) : std::make_shared<video::NullInputInjector>();
    room.fixed_delay_ms = config.fixed_delay_ms;
  }
  // The voice processor and encoder live in the audio part; without them the
  // session cannot run.
  if (deps.make_audio) {
    auto audio = deps.make_audio(config);
    if (!audio) {
      abandon_start(*s);
      return audio.error();
    }
    s->audio = std::move(*audio);
  } else {
    s->audio = std::make_shared<SessionAudio>();
  }
  // program_begin sets its program pointer without a lock, so it has to run before the tasks below
  // can publish and read that pointer.
  s->audio->program_begin(link, s->clock);
  {
    MutexLock lock(s->report_mu);
    s->report.status_base = s->clock.now();
  }
  {
    MutexLock lock(s->link_slot_mu);
    // session_stop takes this copy out to leave the relay once.
    s->link_slot = link;
  }

  spawn_tasks(s, std::move(events));
  s->tracker->started();
  Session& session = *s;
  if (!runtime.start_thread(s->threads, "hv-sound-mix",
                            [&session](std::stop_token stop) { sound_mix_thread(session, stop); })) {
    // The session runs without the room sound mix.
    s->tracker->ended();
    log_warn("hv_engine::session", "session: sound mix thread did not start");
  }
  spawn_media_tick(s);
  s->tracker->started();
  // "hv-encoder": encodes the shared screen until the session stops.
  auto started = runtime.start_thread(s->threads, "hv-encoder", [&session](std::stop_token stop) {
    screen_encoder_run(session, stop);
    session.tracker->ended();
  });
  if (!started) {
    // The encoder thread never ran, so its count is taken back here. The tasks already spawned
    // still hold the session and end when they see the status set by abandon_start.
    s->tracker->ended();
    abandon_start(*s);
    return started.error();
  }
  return s;
}

Result<std::shared_ptr<Session>, std::string> session_start(
    SessionRuntime& runtime, relay::RelayRuntime& relay_runtime, const JoinConfig& config,
    std::shared_ptr<relay::RelayTicketSource> tickets, std::shared_ptr<video::InputInjector> injector,
    video::EncoderFactory encoder_factory, StateCallback on_state, AudioFactory make_audio) {
  relay::RelayLink link =
      relay::relay_connect(relay_runtime, tickets, config.cid, config.proxy, std::string(kSessionQuerySuffix));
  // The tickets are copied, not moved, because the DAW link below needs them too.
  auto s = session_start_on_link(runtime, config, std::move(link),
                                 SessionDeps{tickets, std::move(injector), std::move(encoder_factory),
                                             std::move(on_state), std::move(make_audio)});
  if (s && config.daw_receive) {
    auto daw = audio::daw_link_start(relay_runtime, tickets, config.cid, config.proxy, true);
    audio::daw_link_set_low_delay(*daw, config.low_delay);
    if (config.e2e) {
      // The callback holds its own copy of the e2e pointer, so it does not depend on the session
      // being alive.
      audio::daw_link_configure(*daw, [e2e = config.e2e](ByteSpan frame, int64_t host_uid) {
        return e2e->open_frame(frame, host_uid);
      });
    }
    session_set_daw_link(**s, std::move(daw));
  }
  return s;
}

void session_publish_state(Session& s) {
  HV_CHECK(!room_lock_held_here());
  HV_CHECK(!t_in_state_callback);
  const relay::JoinFlags flags = s.tickets ? s.tickets->join_flags() : relay::JoinFlags{};
  const std::shared_ptr<audio::DawLink> daw = session_daw_link(s);
  UiState copy;
  uint64_t seq = 0;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    UiState& ui = room.ui;
    ui.screen_locked = room.lock_screen || flags.screen_refused;
    ui.control_locked = room.lock_control || flags.control_refused;
    const Clock::TimePoint now = s.clock.now();
    ui.b2b = s.audio->b2b_status(now);
    // This takes the voice receive lock inside the room-state lock, so code holding voice_rx->mu
    // must not go on to take the room-state lock.
    const std::map<uint32_t, float> levels = s.audio->voice_levels();
    for (Peer& p : ui.peers) {
      auto level = levels.find(p.peer);
      // A peer without a receiver shows level 0, and one without a stored volume shows 1.
      p.level = level == levels.end() ? 0.0f : level->second;
      auto volume = room.peer_volumes.find(p.peer);
      p.volume = volume == room.peer_volumes.end() ? 1.0f : volume->second;
      p.me = p.peer == ui.me;
    }
    const DawSender sender = daw_sender_of(daw.get(), ui);
    // Watchers stand outside a protected room's group: its program goes out
    // only while the room's signed statement names a live broadcast.
    const bool hidden = s.e2e && !s.e2e->is_plain() && !s.e2e->broadcast_live();
    s.audio->program_update_inputs(ProgramInputs{ui.status == "live", ui.i_am_host, ui.watchers,
                                                 ui.screen_locked || ui.control_locked || hidden, sender.code});
    if (daw) {
      const bool wanted = sender.code == kDawSenderMe && s.audio->program_wants_relay_copy();
      // The exchange remembers the last wish, so the end is passed on once: wanted false after
      // true still calls relay_copy(false), and the next publish with false calls nothing.
      const bool asked = s.voice.daw_copy_asked.exchange(wanted);
      if (wanted || asked) daw->relay_copy(wanted, sender.own_uid, s.audio->program_relay_copy_input());
    }
    ui.program = s.audio->program_status();
    copy = ui;
    // The number is drawn under the same lock as the copy, so a higher number means a later state.
    seq = ++s.publish_seq;
  }
  MutexLock lock(s.publish_mu);
  // Copies taken on two threads reach the callback in the order they were
  // taken: an older one arriving late is dropped, never shown after a newer.
  if (seq <= s.delivered_seq) return;
  s.delivered_seq = seq;
  if (s.on_state) {
    t_in_state_callback = true;
    s.on_state(copy);
    t_in_state_callback = false;
  }
}

UiState session_snapshot(Session& s) {
  RoomLock lock(s);
  return s.room.ui;
}

bool session_finished(Session& s) { return s.tracker->all_ended(); }

bool session_wait_finished(Session& s, std::chrono::milliseconds timeout) {
  return s.tracker->wait_all_ended(timeout);
}

void session_stop(Session& s) {
  s.audio->program_stop();
  std::shared_ptr<SoundShare> share;
  {
    MutexLock lock(s.sound_share_mu);
    // Moved out under the lock and stopped outside it, so stop() does not block others who need
    // the lock, and a second session_stop finds null.
    share = std::move(s.sound_share);
  }
  if (share) share->stop();
  std::shared_ptr<audio::DawLink> daw;
  {
    MutexLock lock(s.voice.daw_mu);
    daw = std::move(s.voice.daw);
  }
  if (daw) daw->stop();
  session_stop_share(s);
  wake_encoder(s, true);
  if (s.e2e) s.e2e->close();
  MutexLock lock(s.link_slot_mu);
  // Taken out, so that a second stop leaves nothing twice.
  if (auto link = std::exchange(s.link_slot, std::nullopt)) relay::relay_leave(*link);
}

void session_e2e_tick(Session& s, bool tenth) {
  if (!s.e2e) return;
  send_data(s, s.e2e->poll());
  if (!tenth) return;
  E2eView view = s.e2e->ui_state();
  {
    RoomLock lock(s);
    // An unchanged view ends the tick here, so the interface is not called every half second for
    // nothing. The lock's scope closes before the publish, which checks that it is not held.
    if (s.room.ui.e2e == view) return;
    s.room.ui.e2e = std::move(view);
  }
  session_publish_state(s);
}

void session_log_event(Session& s, std::string_view kind, std::string_view text) {
  MutexLock lock(s.diag->mu);
  shell::diag_record_event(*s.diag, kind, text);
}

std::shared_ptr<shell::DiagLog> session_diag_log(Session& s) { return s.diag; }

}  // namespace hv::session
