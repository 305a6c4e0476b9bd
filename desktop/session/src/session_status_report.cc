// The session's 500 ms status report: gathers the figures of the link and
// the session's parts (the voice sender adapts to the path's loss then, and
// the shared sounds are read), runs the report with its slot's, the rate
// controller's and the room state's locks held and no other, then, with
// every lock released, applies its decisions to the link, the voice
// receivers and the screen sender, sends its messages, writes its log lines
// and diagnostics and publishes the state.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/log.h"
#include "desktop/relay/quic_path.h"
#include "desktop/session/link_status.h"
#include "desktop/session/rate/report_link.h"
#include "desktop/session/rate/status_report.h"
#include "desktop/session/src/audio_receive.h"
#include "desktop/session/src/control_request.h"
#include "desktop/session/src/report_figures.h"
#include "desktop/diag/diag_text.h"
#include "desktop/session/src/report_room_copy.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/video/refine/refine_settings.h"

namespace hv::session {
namespace {

constexpr std::string_view kLogTarget = "hv_engine::session";

// Runs inside the report's locks: what must not happen there (sends, log
// lines, the diagnostics recorder, the voice receivers' locks) is collected
// and done afterwards; the voice sender's loss was set before.
class SessionReportHooks final : public StatusReportHooks {
 public:
  SessionReportHooks(Session& s, RoomState& room, int32_t voice_loss_percent)
      : s_(s), room_(room), voice_loss_percent_(voice_loss_percent) {}

  bool control_request_tick(Clock::TimePoint now) override {
    // Qualified, because this method hides the free function of the same name. It may change the
    // room state directly, as the caller holds that lock.
    return session::control_request_tick(room_.control_timing, room_.ui, now);
  }
  void send_control(std::string text) override { sends.push_back(std::move(text)); }
  std::optional<Crop> view_crop_region(uint64_t w, uint64_t h, const std::vector<std::optional<ViewArea>>& views,
                                       const std::optional<Crop>& current) override {
    return report_view_crop_region(w, h, views, current);
  }
  // The argument is ignored: the voice sender was already adapted before the locks were taken, and
  // this hands the report that result.
  int32_t adapt_voice_loss(std::optional<uint32_t> /*loss_percent*/) override { return voice_loss_percent_; }
  void set_voice_delay_hints(uint32_t host, std::optional<double> hint) override {
    // An empty hint is still recorded with its host, so it reaches the voice receivers. Only when
    // this hook is never called are they left alone. A second call would replace the first.
    delay_hints = DelayHints{host, hint};
  }
  std::vector<uint32_t> take_rtt_samples() override { return s_.link.state->stats.take_rtt_samples(); }
  std::string scrub_encoder_name(const std::string& name) override { return shell::diag_scrub_text(name, 48); }
  void record_diagnostics(const std::vector<DiagEventNote>& notes, std::optional<records::DiagSample> s) override {
    events = notes;
    sample = std::move(s);
  }
  void log_info(std::string line) override { lines.push_back(std::move(line)); }

  struct DelayHints {
    uint32_t host = 0;
    std::optional<double> hint;
  };

  // Filled during the report and moved out before the locks are released, since the hooks object
  // lives only inside the locked block.
  std::vector<std::string> sends;
  std::vector<std::string> lines;
  std::vector<DiagEventNote> events;
  std::optional<records::DiagSample> sample;
  std::optional<DelayHints> delay_hints;

 private:
  Session& s_;
  RoomState& room_;
  const int32_t voice_loss_percent_;
};

// Called before the report takes its three locks, because the parts read here have locks of their
// own. The figures are therefore read one after another and not as one snapshot.
ReportSession session_figures(Session& s, Clock::TimePoint now) {
  ReportSession f;
  f.fec_on = s.fec_on;
  f.refine_switch = video::refine_enabled();
  {
    MutexLock lock(s.translator_mu);
    // Only the presence is noted, so the translator's lock is not held while the other parts are
    // read.
    f.translator_attached = s.translator != nullptr;
  }
  const ScreenSendFigures screen = report_screen_send_figures(s);
  f.recorder_tap = screen.recorder_tap;
  f.cap_w = screen.cap_w;
  f.cap_h = screen.cap_h;
  f.sent_w = screen.sent_w;
  f.sent_h = screen.sent_h;
  f.last_scale = screen.last_scale;
  f.pictures_sent = screen.pictures_sent;
  f.pictures_sharpened = screen.pictures_sharpened;
  f.frames_skipped = screen.frames_skipped;
  EncoderReportFigures encoder = report_encoder_figures(s);
  f.encoder_name = std::move(encoder.name);
  f.enc_ms_sum = encoder.enc_ms_sum;
  f.enc_ms_max = encoder.enc_ms_max;
  f.enc_count = encoder.enc_count;
  f.voice_out_queue_ms = report_voice_out_queue_ms(s);
  f.voice_rows = report_voice_rows(s);
  f.daw = report_daw_figures(s);
  f.daw_has_delay = session_daw_delay_ms(s).has_value();
  f.view_stats = report_view_stats(s, now);
  f.cpu_seconds = process_cpu_seconds();
  f.wall_ms = unix_ms(s.clock.wall_now());
  return f;
}

DawView daw_view_of(const DawFigures& d) {
  // Without a DAW link the view is all defaults, which clears whatever the previous report left in
  // the UI state.
  if (!d.present) return {};
  DawView v;
  v.connected = d.welcomed;
  v.host_peer = d.host_peer;
  v.host_uid = d.host_uid;
  v.host_name = d.host_name;
  v.label = d.codec_label;
  v.enabled = d.daw_audio_copy;
  v.volume = d.daw_volume_copy;
  v.plugin_playing = d.plugin_fresh;
  v.sync_ms = d.delay_ms;
  v.sync_source = d.source;
  // Filled by position, so the values must stay in the order DawPlayout takes them.
  v.view = DawPlayout{d.active,           d.playout_codec, d.avg_depth_ms, d.target_ms,  d.total_delay_ms,
                      d.kbps,             d.loss,          d.blocks_concealed, d.underruns, d.catch_ups,
                      d.late,             d.ring_ms,       d.device_latency_ms, d.max_gap_ms};
  return v;
}

}  // namespace

// Relaxed is enough here: the switch is read on its own and promises nothing about other data.
bool session_refine_on(Session& s) { return s.status_report.refine_on.load(std::memory_order_relaxed); }
// Pairs with the release store in session_status_report: a reader that sees the switch on also
// sees the pace and the loss figures stored before it.
bool session_parity_on(Session& s) { return s.status_report.parity_on.load(std::memory_order_acquire); }

// Works in three stages: read the inputs with short locks, decide under the slot, rate and room
// locks, then act on copies with those locks released. A new step that sends, logs or publishes
// belongs in the last stage.
void session_status_report(Session& s) {
  // The slot and rate locks come before the room lock in the lock order, so a caller already
  // holding the room lock could deadlock here.
  HV_CHECK(!room_lock_held_here());
  StatusReportSlot& slot = s.status_report;
  bool welcomed = false;
  Clock::TimePoint status_base;
  {
    MutexLock lock(s.report_mu);
    welcomed = s.report.welcomed;
    status_base = s.report.status_base;
  }
  ReportSession figures = session_figures(s, s.clock.now());
  const FecState fec = s.fec.snapshot();
  // Refreshes the path's statistics before report_link_read copies them, so the loss passed to the
  // voice sender below is this tick's. A link without QUIC skips the step.
  if (s.link.state->quic) relay::quic_update_path_stats(*s.link.state->quic);
  const ReportLink link = report_link_read(s.link);
  const int32_t voice_loss_percent = report_voice_adapt_loss(s, quic_loss_percent(link.quic));
  std::optional<MySound> my_sound = report_my_sound(s);
  std::vector<RoomSound> room_sounds = report_room_sounds(s);

  // Declared outside the locked block so that the decisions survive it.
  StatusReportResult result;
  uint64_t pace_bps = 0;
  double loss_estimate = 0, late_pressure = 0;
  bool refine_on = false, parity_on = false;
  std::vector<std::string> sends, lines;
  std::vector<DiagEventNote> events;
  std::optional<records::DiagSample> sample;
  std::optional<SessionReportHooks::DelayHints> delay_hints;
  {
    MutexLock slot_lock(slot.mu);
    // The state is created by the first report, with the base time and the starting CPU seconds,
    // and is kept from then on. Later changes to status_base don't reach it.
    if (!slot.state) slot.state.emplace(status_base, slot.start_cpu_seconds);
    StatusReportState& st = *slot.state;
    st.diag.welcomed = welcomed;
    st.parity_extra = fec.parity_ratio;
    st.parity_pieces = fec.parity_messages;

    MutexLock rate_lock(s.video_rate.mu);
    RoomLock lock(s);
    RoomState& room = s.room;
    SessionReportHooks hooks(s, room, voice_loss_percent);
    // The room lock is held from the take to the put, so no other holder can change the room in
    // between and have its change overwritten.
    ReportRoom report_room = report_room_take(room);
    result = status_report_run(st, report_room, s.video_rate.rc, link, figures, hooks, s.clock.now());
    report_room_put(room, report_room);
    // True only while this member shares and someone holds control. With sharing on and holder 0
    // it is false. It is written under the rate lock, which is still held here.
    s.video_rate.controlled = report_room.sharing && report_room.control_holder != 0;

    UiState& ui = room.ui;
    ui.quality = result.quality;
    ui.daw_note = result.daw_note;
    ui.playing = result.playing;
    ui.daw = daw_view_of(figures.daw);
    ui.my_sound = std::move(my_sound);
    ui.sounds = std::move(room_sounds);

    // Copied out because the report state may be read only under the slot's lock, and the link and
    // parity calls come after its release.
    pace_bps = st.video_pace_bps;
    loss_estimate = st.loss_estimate;
    late_pressure = st.late_pressure;
    refine_on = st.refine_on;
    parity_on = st.parity_on;
    sends = std::move(hooks.sends);
    lines = std::move(hooks.lines);
    events = std::move(hooks.events);
    sample = std::move(hooks.sample);
    delay_hints = hooks.delay_hints;
  }

  if (delay_hints) report_voice_delay_hints(s, delay_hints->host, delay_hints->hint);
  // The pace and the loss figures go out before the parity switch is stored, so a reader never
  // sees the switch turned on ahead of the figures it was decided with.
  report_link_set_pace(s.link, pace_bps);
  s.fec.set_link_figures(loss_estimate, late_pressure);
  slot.refine_on.store(refine_on, std::memory_order_relaxed);
  // Released after the pacing and parity figures, for a reader that sees the switch.
  slot.parity_on.store(parity_on, std::memory_order_release);
  for (std::string& text : sends) {
    relay::relay_send(s.link, relay::SendClass::kControl, Bytes(text.begin(), text.end()));
  }
  // The line is passed as an argument and not as the format, so braces in its text are printed as
  // they are.
  for (const std::string& line : lines) hv::log_info(kLogTarget, "{}", line);
  for (const DiagEventNote& e : events) session_log_event(s, e.kind, e.detail);
  if (sample) {
    MutexLock lock(s.diag->mu);
    shell::status_sample_pop(*s.diag, *sample);
  }
  // The encoder times are reset only after a report that sampled. Resetting on every report would
  // lose the times gathered between two samples.
  if (result.sampled) report_encoder_times_reset(s);
  // Comes last, so the state goes out with the fields written above, and after the room lock is
  // released, as publishing under it is caught in debug builds.
  session_publish_state(s);
}

std::vector<records::DiagSample> session_diag_samples(Session& s) { return shell::diag_snapshot(*s.diag).samples; }

// Gathers the inputs for the overload that computes the summary. When the link is down it returns
// nothing and leaves the running counters untouched.
std::optional<QualitySummary> session_quality_summary(Session& s) {
  const relay::RelayStats& stats = s.link.state->stats;
  QualityInputs in;
  in.connected = stats.connected.load(std::memory_order_relaxed);
  if (!in.connected) return std::nullopt;
  in.recent_rtt = stats.recent_rtt();
  // The summary takes the round-trip times in the opposite order to the one the stats return.
  std::reverse(in.recent_rtt.begin(), in.recent_rtt.end());
  // Without QUIC, the path fields keep their defaults.
  if (const auto& quic = s.link.state->quic) {
    in.path_up = quic->path_up.load(std::memory_order_relaxed);
    in.quic_rtt_ms = quic->rtt_ms.load(std::memory_order_relaxed);
    in.down_loss_pm = quic->down_loss_pm.load(std::memory_order_relaxed);
    in.up_loss_pm = quic->up_loss_pm.load(std::memory_order_relaxed);
    in.own_loss_pm = quic->own_loss_pm.load(std::memory_order_relaxed);
  }
  const VoiceTotals voice = report_voice_totals(s);
  in.voice_received = voice.received;
  in.voice_missing = voice.missing;
  // The counters carry over from call to call, so calls must take turns. They have their own lock,
  // separate from the report slot's, so a caller here doesn't wait for a running report.
  MutexLock lock(s.status_report.quality_mu);
  return session_quality_summary(in, s.status_report.quality_counters);
}

}  // namespace hv::session
