/*
 * Runs the DAW receive link: it connects to the relay, feeds received frames to a playout and
 * picks which delay to report. Each pass applies waiting events, moves the queued frames into the
 * feeder, refreshes the shared status and then sends any statistics. The hv-daw thread repeats
 * passes until stop, or a caller drives them through daw_link_step. Other threads reach the state
 * through st.mu or atomics, and sending is done after st.mu is released.
 */
#include "desktop/audio/daw/relay_daw_link.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/env.h"
#include "base/json.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/audio/daw/src/daw_link_state.h"
#include "desktop/audio/daw/src/daw_relay_ticket_source.h"
#include "desktop/audio/daw/src/plugin_playout_report.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogTarget = "hv_engine::dawlink";
constexpr const char* kClientIdSuffix = "-m";
constexpr const char* kQuerySuffix = "&mode=recv";
constexpr auto kPass = 2ms;
constexpr auto kPluginFresh = 3s;
constexpr double kReportEveryMs = 1000;
constexpr double kStatsEveryMs = 1000;
constexpr int32_t kLowDelayTargetMs = 120;
constexpr int32_t kTargetMs = 200;
// Events applied per pass, so that a flood cannot stall the feed.
constexpr int kMaxEventsPerPass = 2048;
// Until a device is attached, frames are buffered in a playout of its own.
constexpr double kFirstRate = 48000;
constexpr uint32_t kFirstBlock = 1024;

double ms_since(const RelayDawLink::State& st) {
  return std::chrono::duration<double, std::milli>(st.clock.now() - st.started).count();
}

// The plug-in's fresh report wins, then the app's own playout if it is active, attached and
// switched on, else "voice" with no delay.
void choose_source(RelayDawLink::State& st, DawShared& sh) REQUIRES(st.mu) {
  std::string_view source = "voice";
  double delay = 0;
  if (sh.plugin_fresh) {
    source = "plugin";
    delay = sh.plugin_delay_ms;
  } else if (sh.playout.active && st.attach_count.load() > 0 && st.daw_audio_on->load()) {
    source = "app";
    delay = sh.playout.total_delay_ms;
  }
  // Smooths only within one source: 100 followed by 200 gives 110. After a change of source, or
  // from 0, the new value is taken whole, so no average mixes two sources.
  if (source == sh.source && sh.delay_ms > 0) {
    sh.delay_ms = sh.delay_ms * 0.9 + delay * 0.1;
  } else {
    sh.delay_ms = delay;
  }
  if (sh.source != source) sh.source = source;
}

void run_thread(std::shared_ptr<RelayDawLink::State> st, RelayDawLink* link) {
  set_current_thread_name("hv-daw");
  while (!st->stop_flag.load()) {
    daw_link_step(*link);
    if (st->options.on_pass) st->options.on_pass();
    std::unique_lock lock(st->pause_mu);
    // The predicate is checked under pause_mu, the lock stop holds while it sets the flag, so a
    // stop cannot slip in between check and wait.
    st->pause_cv.wait_for(lock, kPass, [&] { return st->stop_flag.load(); });
  }
}

}  // namespace

RelayDawLink::RelayDawLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

RelayDawLink::~RelayDawLink() {
  // The thread uses a raw pointer to this object, so it must be told to stop and be joined before
  // the members go.
  daw_link_stop(*this);
  if (thread_.joinable()) thread_.join();
}

void RelayDawLink::set_low_delay(bool on) { daw_link_set_low_delay(*this, on); }
DawLinkStatus RelayDawLink::snapshot() { return daw_link_snapshot(*this); }
bool RelayDawLink::has_delay() { return daw_link_has_delay(*this); }
bool RelayDawLink::plugin_fresh() noexcept { return state_->plugin_fresh.load(std::memory_order_relaxed); }
DawRender RelayDawLink::attach(uint32_t rate, uint32_t max_block, std::chrono::milliseconds latency) {
  return daw_playout_attach(*this, rate, max_block, static_cast<double>(latency.count()));
}
void RelayDawLink::relay_copy(bool wanted, int64_t own_uid, std::shared_ptr<SoundBlockSink> input) {
  daw_link_relay_copy(*this, wanted, own_uid, std::move(input));
}
void RelayDawLink::set_playback(bool on) { state_->daw_audio_on->store(on); }
void RelayDawLink::set_volume(float volume) {
  // A NaN or infinite volume becomes 1.0; finite values are held between 0 and 2.
  state_->daw_volume->store(std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f);
}
void RelayDawLink::stop() { daw_link_stop(*this); }

std::shared_ptr<RelayDawLink> daw_link_start(relay::RelayRuntime& runtime,
                                             std::shared_ptr<relay::RelayTicketSource> tickets, std::string_view cid,
                                             std::string proxy, bool daw_audio_on, DawLinkOptions options) {
  Clock& clock = options.clock ? *options.clock : runtime.clock();
  if (options.report_dir.empty()) options.report_dir = app_data_dir();
  // Read before options is moved into the state on the next line.
  const bool thread = options.run_thread;
  auto st = std::make_shared<RelayDawLink::State>(clock, std::move(options), daw_audio_on);
  {
    MutexLock lock(st->mu);
    // Only the feeding half is kept. It lets frames be buffered and counted before a device is
    // attached; daw_playout_attach replaces it.
    Playout first = playout_new(kFirstRate, kFirstBlock, 0);
    st->shared.feeder = std::move(first.feeder);
  }
  // The "-m" suffix gives this connection a client id of its own: "cid-1" becomes "cid-1-m".
  st->relay = relay::relay_connect(runtime, std::make_shared<DawRelayTicketSource>(std::move(tickets)),
                                   std::string(cid) + kClientIdSuffix, std::move(proxy), kQuerySuffix);
  {
    MutexLock lock(st->relay_slot_mu);
    // A second handle that stop can take out once, while st.relay stays in place for passes that
    // are still running.
    st->relay_slot = st->relay;
  }
  auto link = std::make_shared<RelayDawLink>(st);
  if (thread) {
    try {
      link->thread_ = std::thread(run_thread, st, link.get());
    } catch (const std::system_error& e) {
      // The link is returned even so; without the thread, passes happen only when daw_link_step is
      // called.
      log_warn(kLogTarget, "DAW link: thread did not start: {}", e.what());
    }
  }
  return link;
}

void daw_link_set_low_delay(RelayDawLink& link, bool on) {
  RelayDawLink::State& st = link.state();
  // Stored as well as applied, because daw_playout_attach reads it to set up later feeders.
  st.low_delay.store(on);
  MutexLock lock(st.mu);
  if (st.shared.feeder) jitter_buffer_set_target(*st.shared.feeder->buffer, on ? kLowDelayTargetMs : kTargetMs);
}

void daw_link_configure(RelayDawLink& link, DawFrameOpener opener) {
  RelayDawLink::State& st = link.state();
  MutexLock lock(st.opener_mu);
  st.opener = std::move(opener);
}

DawRender daw_playout_attach(RelayDawLink& link, uint32_t rate, uint32_t max_block, double latency_ms) {
  RelayDawLink::State& st = link.state();
  Playout p = playout_new(rate, max_block, latency_ms);
  if (st.low_delay.load()) jitter_buffer_set_target(*p.feeder->buffer, kLowDelayTargetMs);
  // Declared outside the locked block, so the replaced feeder is destroyed after st.mu is
  // released.
  std::unique_ptr<PlayoutFeeder> old;
  {
    MutexLock lock(st.mu);
    old = std::exchange(st.shared.feeder, std::move(p.feeder));
    // The samples belong to the old feeder's counters; differences against the new one's would be
    // wrong.
    st.shared.history.clear();
  }
  st.attach_count.fetch_add(1);
  // The on/off flag and the volume are shared pointers, so later set_playback and set_volume calls
  // reach this render.
  return DawRender{std::move(p.render), st.daw_audio_on, st.daw_volume};
}

void daw_link_relay_copy(RelayDawLink& link, bool wanted, int64_t own_uid, std::shared_ptr<SoundBlockSink> input) {
  RelayDawLink::State& st = link.state();
  st.own_uid.store(own_uid);
  {
    MutexLock lock(st.mu);
    // The first sink given is kept for the life of the link; later calls may pass null.
    if (!st.shared.program_sink) st.shared.program_sink = std::move(input);
    if (!wanted) relay_copy_forget(st.shared.relay_copy_reader);
  }
  // exchange returns the previous value, so repeating the same wish sends no message and writes no
  // log line.
  if (st.relay_copy_wanted.exchange(wanted) == wanted) return;
  log_info(kLogTarget, "program mix: relay copy of my DAW {}", wanted ? "requested" : "off");
  daw_link_send(st, json_compact(nlohmann::json{{"t", "self_audio"}, {"on", wanted}}));
}

namespace {

// The caller holds the link's lock over `sh`.
DawLinkStatus status_of(const DawShared& sh) {
  const PlayoutStatus& p = sh.playout;
  // The values are positional, so their order must match the fields of DawLinkStatus.
  return DawLinkStatus{sh.host.host_name, sh.codec_label, sh.source, std::string(p.codec_label),
                       p.avg_depth_ms, p.total_delay_ms, p.kbps, p.loss, p.blocks_concealed, p.underruns,
                       p.catch_ups, p.late, p.ring_ms, p.device_latency_ms, p.max_gap_ms, p.target_ms, p.active,
                       sh.host.host_uid, sh.delay_ms, sh.host.host_peer, sh.daw_volume_copy, sh.welcomed,
                       sh.daw_audio_copy, sh.plugin_fresh};
}

}  // namespace

DawLinkStatus daw_link_snapshot(RelayDawLink& link) {
  RelayDawLink::State& st = link.state();
  MutexLock lock(st.mu);
  return status_of(st.shared);
}

bool daw_link_has_delay(RelayDawLink& link) {
  RelayDawLink::State& st = link.state();
  MutexLock lock(st.mu);
  return st.shared.source != "voice" && st.shared.delay_ms > 0;
}

void daw_link_stop(RelayDawLink& link) {
  RelayDawLink::State& st = link.state();
  {
    std::lock_guard lock(st.pause_mu);
    // Set under pause_mu so that the notification below cannot be missed by a thread about to
    // wait.
    st.stop_flag.store(true);
  }
  st.pause_cv.notify_all();
  std::optional<relay::RelayLink> relay;
  {
    MutexLock lock(st.relay_slot_mu);
    // Emptying the slot makes repeated stops harmless: the destructor's call after an explicit
    // stop() finds nothing and leaves the relay only once.
    relay = std::exchange(st.relay_slot, std::nullopt);
  }
  if (relay) relay::relay_leave(*relay);
}

void daw_link_step(RelayDawLink& link) {
  RelayDawLink::State& st = link.state();
  // Events go first, so frames that have just arrived are fed in this same pass.
  for (int i = 0; i < kMaxEventsPerPass; ++i) {
    auto event = st.relay.events->try_receive();
    if (!event) break;
    daw_link_messages(st, std::move(*event));
  }

  const double now = ms_since(st);
  std::optional<std::string> stats;
  {
    MutexLock lock(st.mu);
    DawShared& sh = st.shared;
    // taken was cleared at the end of the last pass, so the swap leaves the queue empty and reuses
    // both vectors' storage.
    st.taken.swap(sh.queue);
    // The first pass reads at once; later reads need more than 1000 ms since the last.
    if (!st.last_report_read_ms || now - *st.last_report_read_ms > kReportEveryMs) {
      st.last_report_read_ms = now;
      if (auto delay = plugin_playout_read(st.options.report_dir, sh.session_id, unix_ms(st.clock.wall_now()))) {
        sh.plugin_delay_ms = *delay;
        sh.plugin_read_at = st.clock.now();
      } else {
        // A failed read ends the plug-in's claim immediately. The three-second limit covers the
        // time between reads.
        sh.plugin_read_at.reset();
      }
    }
    if (sh.feeder) {
      // Called even when no frames arrived, so the feeder runs on each pass.
      playout_feed(*sh.feeder, st.taken, now);
      if (now - st.last_stats_ms >= kStatsEveryMs) {
        st.last_stats_ms = now;
        // Computed even when it will not be sent, because the call also updates loss and rate in
        // the feeder's status.
        std::string message = daw_listener_stats(*sh.feeder, sh.history, now);
        if (sh.welcomed && sh.host.host_peer != 0) stats = std::move(message);
      }
      // Copied after the statistics, so snapshots include the new loss and rate.
      sh.playout = sh.feeder->status;
    }
    st.taken.clear();
    sh.plugin_fresh = sh.plugin_read_at && st.clock.now() - *sh.plugin_read_at < kPluginFresh;
    // The audio threads read this atomic instead of taking st.mu.
    st.plugin_fresh.store(sh.plugin_fresh, std::memory_order_relaxed);
    choose_source(st, sh);
    sh.daw_audio_copy = st.daw_audio_on->load();
    sh.daw_volume_copy = st.daw_volume->load();
  }
  if (stats) daw_link_send(st, *stats);
}

}  // namespace hv::audio
