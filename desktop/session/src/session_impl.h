// The Session object and the engine's internal entry points. Private to the
// session library and its tests.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "base/thread_group.h"
#include "desktop/relay/relay.h"
#include "desktop/session/media/encoder_slot.h"
#include "desktop/session/media/parity_budget.h"
#include "desktop/session/session.h"
#include "desktop/diag/diag_log.h"
#include "desktop/session/src/remote_control_state.h"
#include "desktop/session/src/room_state.h"
#include "desktop/session/src/share_state.h"
#include "desktop/session/src/status_report_slot.h"
#include "desktop/session/src/video_send_rate.h"
#include "desktop/session/src/voice_state.h"

namespace hv::session {

// Counts the session's running tasks and threads, so a caller can tell when
// all of them have ended. Shared by the session and every task.
class TaskTracker {
 public:
  void started();
  void ended();
  bool all_ended();
  bool wait_all_ended(std::chrono::milliseconds timeout);

 private:
  Mutex mu_;
  CondVar cv_;
  int running_ GUARDED_BY(mu_) = 0;
};

struct StoredTransport {
  DawTransport transport;
  Clock::TimePoint at{};
};

struct ReportState {
  bool welcomed = false;
  Clock::TimePoint status_base{};
};

class Session {
 public:
  Session(SessionRuntime& rt, relay::RelayLink link_in) : runtime(rt), clock(rt.clock()), link(std::move(link_in)) {}
  // Stops and joins the session's own threads ("hv-sound-mix", "hv-encoder"),
  // which hold no reference to it; never called on one of them.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionRuntime& runtime;
  Clock& clock;
  const relay::RelayLink link;
  std::shared_ptr<relay::RelayTicketSource> tickets;
  StateCallback on_state;
  RemoteControlState remote_control{clock};
  std::shared_ptr<E2eLink> e2e;  // none in a room without protection
  std::shared_ptr<SessionAudio> audio;
  video::EncoderFactory encoder_factory;
  bool fec_on = false;  // the session's copy of fec_enabled
  FecBook fec;
  VideoSendRate video_rate;
  const std::shared_ptr<TaskTracker> tracker = std::make_shared<TaskTracker>();

  // The lock order, outermost first; the clang build holds every function
  // that nests two of them to it. The status report's slot, then the send
  // rate (status_report_slot.h), then the room state; under the room state
  // at most one of the session's other locks, and the audio part's and the
  // other libraries' own locks, which nest none of these.
  Mutex room_mu ACQUIRED_AFTER(status_report.mu, video_rate.mu)
      ACQUIRED_BEFORE(report_mu, translator_mu, sound_share_mu, transport_mu, link_slot_mu, mix_mu,
                      share.tap_mu, share.pause_mu, voice.meter_mu, voice.daw_mu, media_slots.click_mu,
                      media_slots.view_stats_mu, status_report.quality_mu);
  RoomState room GUARDED_BY(room_mu);
  uint64_t publish_seq GUARDED_BY(room_mu) = 0;

  // Serialises the state callback; copies older than one already delivered are dropped.
  Mutex publish_mu;
  uint64_t delivered_seq GUARDED_BY(publish_mu) = 0;

  Mutex report_mu;
  ReportState report GUARDED_BY(report_mu);
  // The session's diagnostics, shared with the shell's upload.
  const std::shared_ptr<shell::DiagLog> diag = std::make_shared<shell::DiagLog>(clock);
  // The dubbing's echo meter is read under the translator's lock.
  Mutex translator_mu ACQUIRED_BEFORE(voice.meter_mu);
  std::shared_ptr<Translator> translator GUARDED_BY(translator_mu);
  Mutex sound_share_mu;
  std::shared_ptr<SoundShare> sound_share GUARDED_BY(sound_share_mu);
  Mutex transport_mu;
  std::optional<StoredTransport> transport GUARDED_BY(transport_mu);
  Mutex link_slot_mu;
  std::optional<relay::RelayLink> link_slot GUARDED_BY(link_slot_mu);
  EncoderSlot encoder_slot;
  ShareMedia share;
  VoiceState voice;
  MediaReceiveSlots media_slots;
  StatusReportSlot status_report;

  // Wakes "hv-sound-mix" early when the session stops.
  Mutex mix_mu;
  CondVar mix_cv;

  // Last: joined before any member its threads use goes.
  ThreadGroup threads;
};

// Holds the room-state lock and marks this thread as holding it, so that a
// publication under the lock is caught in debug builds.
class SCOPED_CAPABILITY RoomLock {
 public:
  explicit RoomLock(Session& s) ACQUIRE(s.room_mu);
  ~RoomLock() RELEASE();
  RoomLock(const RoomLock&) = delete;
  RoomLock& operator=(const RoomLock&) = delete;

 private:
  Session& s_;
};
bool room_lock_held_here();

// The session start on a link that is already open (tests give a scripted one).
struct SessionDeps {
  std::shared_ptr<relay::RelayTicketSource> tickets;
  std::shared_ptr<video::InputInjector> injector;
  video::EncoderFactory encoder_factory;
  StateCallback on_state;
  AudioFactory make_audio;
  video::SoftwareEncoderMaker software_encoder;  // OpenH264 when none
};
Result<std::shared_ptr<Session>, std::string> session_start_on_link(SessionRuntime& runtime, const JoinConfig& config,
                                                                    relay::RelayLink link, SessionDeps deps);

// Applies one link event; only the event task calls it.
void link_event_apply(Session& s, relay::LinkEvent event);
// Applies one relay control message and publishes (except "move").
void relay_message_dispatch(Session& s, const nlohmann::json& message);
// Rebuilds the member list from the relay's "peers" array; the room lock is held.
void peer_list_apply(Session& s, RoomState& room, const nlohmann::json& peers);
// One received media message (the media plane's entry point).
void media_receive(Session& s, Bytes message);
// The 500 ms status report; only the tick task calls it.
void session_status_report(Session& s);
// Carries the end-to-end link's traffic; rebuilds its view every tenth tick.
void session_e2e_tick(Session& s, bool tenth);
// Media the end-to-end link cannot seal (screen, camera, refinement, pointer,
// input) goes out only when the session needs no protection.
inline bool session_sends_unsealed(Session& s) { return !s.e2e || s.e2e->is_plain(); }
// The host's Escape hold; true when it has just taken control back.
bool session_escape_hold_check(Session& s);

// Queues one control message (compact, keys in byte order) with class Control.
void send_control(Session& s, const nlohmann::json& message);
void send_data(Session& s, const std::vector<Bytes>& messages);
void session_translator_send(Session& s, TranslatorMsg msg);
uint64_t engine_clock_ms(Session& s);

}  // namespace hv::session
