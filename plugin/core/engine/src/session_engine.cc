/*
 * Runs the engine thread and the calls that reach it from outside. About every 2 ms a pass under
 * engineLock_ applies changed settings, starts the key watch if needed and does one receive or
 * send step; statistics and status follow at slower intervals. The audio calls pushSend and
 * pullReceive take no lock and meet the thread only through rings, converters and atomics. The
 * client's callbacks leave frames and reports behind locks of their own, and status() reads a
 * cached copy, so neither waits for a pass. An exception ends the thread but not the process.
 */
#include "plugin/core/engine/session_engine.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "base/env.h"
#include "plugin/service/session_link.h"

namespace hv::plugin {
namespace {

constexpr const char* kExpiredText = "Session link expired - copy a fresh one from ";
constexpr const char* kStoppedText = "Audio engine stopped - remove and add the plug-in again";

// Replaces a rate that is not finite or lies outside 8000 to 384000 by 48000, so later divisions
// by the rate stay sound.
double usableRate(double hostRate) {
  return std::isfinite(hostRate) && hostRate >= 8000.0 && hostRate <= 384000.0 ? hostRate : 48000.0;
}

// The highest normal priority: a negative nice value where the process may
// have one; without the right the thread runs on as it is.
void raiseThreadPriority() { setpriority(PRIO_PROCESS, 0, -10); }

// The order decides the text: ready wins, then the failed check, then waiting for keys over an
// existing link. Withdrawn keys get the last text even while linked.
const char* e2eStatusText(const E2eStatus& keys, bool ready) {
  if (ready) return "Connected - end-to-end encrypted";
  if (keys.keyState == int32_t(KeyState::kNotRequired)) {
    return "The encryption check did not match, so nothing is sent or played. Rejoin the session in the Halvern "
           "Session app.";
  }
  if (keys.keyState != int32_t(KeyState::kWithdrawn) && keys.linked) return "Securing the connection...";
  return "This session is end-to-end encrypted. Open it in the Halvern Session app on this computer: the plugin "
         "gets its keys from there. Nothing is sent or played until then.";
}

int64_t wallSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

}  // namespace

// serviceHost_ must be copied before env.net is moved into client_. Members are initialised in the
// order the class declares them, not in the order of this list.
SessionEngine::SessionEngine(EngineEnvironment env)
    : clock_(env.clock),
      serviceHost_(env.net.serviceHost),
      client_([this](const uint8_t* data, size_t len) { onBinary(data, len); },
              [this](const ReceiverReport& report) { onReport(report); }, env.clock, std::move(env.net),
              env.random),
      keys_(WatchEnvironment{.clock = env.clock, .dataDir = env.dataDir, .receiveTimeout = env.watchReceiveTimeout}),
      random_(env.random),
      dataDir_(env.dataDir) {
  encoded_.bytes.reserve(8192);
  frameBytes_.reserve(8192);
  prepare(48000.0, 2048);
  quality_.configure(CodecId::kOpus, kOpusDefaultBitrate, true);
  receiveConverter_.setRing(&receiveRing_);
  // Started last, because the first pass already uses the converters, rings and quality settings
  // prepared above.
  if (env.startThread) thread_ = std::thread([this] { guardedRun(); });
}

SessionEngine::~SessionEngine() {
  client_.disconnect(true);
  {
    MutexLock hold(stopLock_);
    // Set under stopLock_ so that the change cannot fall between the thread's check of stop_ and
    // its wait, which would lose the wake-up.
    stop_ = true;
  }
  stopSignal_.notify_all();
  // The thread uses the members, so it must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

// engineLock_ keeps the engine thread out, but pushSend and pullReceive do not take it, so the
// caller must not run them during this call.
void SessionEngine::prepare(double hostRate, int maxBlock) {
  MutexLock hold(engineLock_);
  const double rate = usableRate(hostRate);
  maxBlock = std::max(maxBlock, 32);
  sendConverter_.configure(rate, maxBlock);
  receiveConverter_.configure(rate, maxBlock);
  receiveConverter_.setRing(&receiveRing_);
  // The host's block in 48 kHz frames, rounded up, plus 16 spare: 512 frames at 44100 Hz give 558
  // + 16 = 574.
  blockFrames48k_ = int(std::ceil(double(maxBlock) * 48000.0 / rate)) + 16;
  sendRing_.clear();
  receiveRing_.clear();
}

// Takes effect in two stages. The audio calls see mode_ at once, while the engine thread picks up
// the rest at its next pass.
void SessionEngine::configure(const EngineConfig& config) {
  bool receiveChanged = false;
  {
    MutexLock hold(settingsLock_);
    receiveChanged = settings_.receive != config.receive;
    settings_ = config;
    settings_.bufferMs = std::clamp(config.bufferMs, 100, 1500);
    settings_.bitrate = std::clamp(config.bitrate, kOpusMinBitrate, kOpusMaxBitrate);
  }
  mode_ = config.receive;
  // Raised only after settings_ is stored, so the pass that sees the flag also finds the new
  // values.
  settingsChanged_ = true;
  // Without a running client nothing needs telling, as join passes the mode when it connects.
  if (receiveChanged && client_.running) client_.setMode(config.receive == 0 ? "send" : "recv");
}

EngineConfig SessionEngine::settings() {
  MutexLock hold(settingsLock_);
  return settings_;
}

// Checks the link fully before touching any state, so a refused link leaves the current session as
// it was.
bool SessionEngine::join(const std::string& linkText, std::string& error) {
  const ParsedSessionLink parsed = parseSessionLink(linkText, serviceHost_);
  if (!parsed.ok) {
    error = parsed.error;
    return false;
  }
  // An expiry of 0 means none; the expiry second itself already counts as expired.
  if (parsed.exp != 0 && wallSeconds(clock_) >= parsed.exp) {
    error = kExpiredText + serviceHost_;
    return false;
  }
  {
    MutexLock hold(engineLock_);
    link_ = linkText;
    sessionId_ = parsed.sid;
    resetStream();
    // Joining the same session again keeps its keys and known host. Another session drops both,
    // and -1 makes syncKeyWatch start a new watch.
    if (parsed.sid != e2eSessionId_) {
      e2eRequired_ = false;
      keys_.stop();
      keyWatchMode_ = -1;
      e2eSessionId_ = parsed.sid;
      hostUid_ = 0;
    }
    // The flag is only ever raised here, so a link to the same session without the mark does not
    // turn encryption off.
    if (parsed.e2e) e2eRequired_ = true;
  }
  client_.connect(parsed, mode_ != 0 ? "recv" : "send");
  return true;
}

bool SessionEngine::updateLink(const std::string& linkText) {
  const ParsedSessionLink parsed = parseSessionLink(linkText, serviceHost_);
  // The client decides first; link_ changes only when it accepts the new link.
  if (!parsed.ok || !client_.updateLink(parsed)) return false;
  MutexLock hold(engineLock_);
  link_ = linkText;
  return true;
}

// e2eRequired_ and e2eSessionId_ stay as they are, so coming back to the same session still
// demands encryption.
void SessionEngine::leave() {
  client_.disconnect(true);
  MutexLock hold(engineLock_);
  keys_.stop();
  keyWatchMode_ = -1;
  resetStream();
  clearQueue();
}

// The caller holds engineLock_. A zero stream id makes sendStep open a new stream on its next pass
// as host.
void SessionEngine::resetStream() {
  jitterBuffer_.reset();
  streamId_ = 0;
  encoder_.reset();
}

void SessionEngine::clearQueue() {
  MutexLock hold(rxLock_);
  rxQueue_.clear();
}

uint64_t SessionEngine::droppedFrames() {
  MutexLock hold(engineLock_);
  return droppedFrames_;
}

uint64_t SessionEngine::sealFailures() {
  MutexLock hold(engineLock_);
  return sealFailures_;
}

size_t SessionEngine::resendStoreSize() {
  MutexLock hold(engineLock_);
  return resendStore_.size();
}

size_t SessionEngine::queuedFrames() {
  MutexLock hold(rxLock_);
  return rxQueue_.size();
}

// Raises the stored peak without a lock. A failed exchange loads the current value into seen, so
// the loop ends once the peak is stored or another value at least as high is there.
void SessionEngine::raisePeak(std::atomic<float>& peak, const float* samples, int frames) noexcept {
  float top = 0;
  for (int i = 0; i < frames; ++i) top = std::max(top, std::fabs(samples[i]));
  float seen = peak.load(std::memory_order_relaxed);
  while (top > seen && !peak.compare_exchange_weak(seen, top, std::memory_order_relaxed)) {
  }
}

// Called with the host's audio. A missing right channel takes its peak from the left one, and
// samples that find no room in the ring are counted rather than waited for.
void SessionEngine::pushSend(const float* left, const float* right, int frames) noexcept {
  if (mode_.load(std::memory_order_relaxed) != 0 || left == nullptr || frames <= 0) return;
  raisePeak(peakLeft_, left, frames);
  raisePeak(peakRight_, right != nullptr ? right : left, frames);
  const size_t lost = sendConverter_.process(left, right, size_t(frames), sendRing_);
  if (lost != 0) sendOverrunFrames_.fetch_add(lost, std::memory_order_relaxed);
}

void SessionEngine::pullReceive(float* left, float* right, int frames) noexcept {
  if (frames <= 0 || left == nullptr) return;
  // Outside listening mode the output must still be written, or the host would play whatever its
  // buffers held.
  if (mode_.load(std::memory_order_relaxed) != 1) {
    std::fill(left, left + frames, 0.0f);
    if (right != nullptr) std::fill(right, right + frames, 0.0f);
    return;
  }
  receiveConverter_.pull(left, right, size_t(frames));
  // receiveStep watches this counter to tell a stopped host from a running one, so it rises only
  // when audio was really pulled.
  pulledFrames_.fetch_add(uint64_t(frames), std::memory_order_relaxed);
  raisePeak(peakLeft_, left, frames);
  raisePeak(peakRight_, right != nullptr ? right : left, frames);
}

EngineStatus SessionEngine::status() {
  EngineStatus out;
  {
    MutexLock hold(statusLock_);
    out = statusCache_;
  }
  // Reading resets the peak, so each call returns the highest level since the call before.
  out.peakLeft = peakLeft_.exchange(0.0f);
  out.peakRight = peakRight_.exchange(0.0f);
  return out;
}

void SessionEngine::onBinary(const uint8_t* data, size_t len) {
  // No sound frame, sealed or not, comes near the limit; without it the
  // queue's 1501 entries could hold anything the socket delivers.
  if (len == 0 || len > kMaxFrameBytes || mode_.load() != 1) return;
  MutexLock hold(rxLock_);
  // A full queue loses its oldest frame, so the newest audio is kept.
  if (rxQueue_.size() >= kMaxQueuedFrames) rxQueue_.pop_front();
  rxQueue_.emplace_back(reinterpret_cast<const char*>(data), len);
}

void SessionEngine::onReport(const ReceiverReport& report) {
  MutexLock hold(reportsLock_);
  // Keeps one report per peer, the newest; foldListenerReports removes those that grow old.
  listenerReports_[report.peer] = report;
}

// Runs on the engine thread under engineLock_. It copies the settings first, so settingsLock_ is
// not held while the other parts are changed.
void SessionEngine::applySettings() {
  EngineConfig s;
  {
    MutexLock hold(settingsLock_);
    s = settings_;
  }
  if (s.bufferMs != appliedBufferMs_) {
    jitterBuffer_.setTarget(s.bufferMs);
    appliedBufferMs_ = s.bufferMs;
  }
  // A codec number above the highest known one falls back to PCM.
  const CodecId codec = s.codec <= kMaxCodecId ? CodecId(s.codec) : CodecId::kPcm24;
  quality_.configure(codec, s.bitrate, s.autoQuality != 0);
  // workingMode_ changes only here once the thread runs, so a pass never switches direction
  // midway. Stream state and queued frames of the old direction are dropped first.
  if (s.receive != workingMode_) {
    resetStream();
    clearQueue();
    workingMode_ = s.receive;
  }
}

// Called on every pass but starts the watch only when the mode differs from the one it last
// started with. Encryption may be learned from the client after joining, so join alone could not
// decide this.
void SessionEngine::syncKeyWatch() {
  const int mode = mode_;
  if (client_.running && (e2eRequired_ || client_.e2e) && mode != keyWatchMode_ && !sessionId_.empty()) {
    keys_.start(sessionId_, mode == 0, kPluginVersion);
    keyWatchMode_ = mode;
  }
}

// Builds the whole status first and takes statusLock_ only to store it, so status() waits briefly
// at most.
void SessionEngine::publishStatus() {
  EngineStatus next;
  next.client = client_.snapshot();
  next.mode = mode_;
  next.hosting = client_.iAmHost;
  if (workingMode_ == 1) {
    next.streaming = jitterBuffer_.playing();
    next.codecLabel = next.client.codecLabel;
    next.bufferMs = jitterBuffer_.bufferMs();
    next.targetMs = jitterBuffer_.targetMs();
    next.kbps = kbpsWindow_;
    next.lossPct = loss_ * 100.0;
    writePlayout();
  } else {
    next.kbps = kbpsSent_;
    next.lossPct = worstListenerLoss_ * 100.0;
    next.streaming = next.hosting && sentSinceWelcome_ && client_.welcomed;
    if (next.hosting && encoder_) {
      next.codecLabel = codecLabel(currentCodec_, currentBitrate_);
    } else if (next.hosting) {
      // Before the first block there is no encoder yet, so the label shows what the quality
      // control would choose.
      const QualityRung rung = quality_.current();
      next.codecLabel = codecLabel(rung.codec, rung.bitrate);
    }
  }
  const JitterCounters& c = jitterBuffer_.counters();
  next.concealed = c.framesConcealed;
  next.rebuffers = c.underruns;
  next.catchUps = c.catchUps;
  next.late = c.lateFrames;
  next.sendDrops = sendOverrunFrames_.load() + droppedFrames_;
  next.starved = receiveConverter_.silenceFrames();
  next.e2e = e2eRequired_ || client_.e2e;
  if (next.e2e) {
    const E2eStatus keys = keys_.status();
    // A host needs keys it may send with; a listener only needs to have keys.
    next.keysReady = next.mode == 0 ? keys.canSend : keys.hasKeys;
    next.sealed = keys.sealed;
    next.delivered = keys.delivered;
    next.notDelivered = keys.notDelivered;
    next.verdictDropped = keys.verdictDropped;
    next.notHost = keys.notHost;
    next.noKey = keys.noKey;
    next.openFailed = keys.openFailed;
    next.queued = keys.queued;
    next.sealFailures = sealFailures_;
    next.cryptoMicros = cryptoOps_ != 0 ? cryptoMicros_ / double(cryptoOps_) : 0.0;
    // The encryption text replaces the client's own only while connected, so connection errors
    // stay visible.
    if (next.client.state == kConnected) next.client.status = e2eStatusText(keys, next.keysReady);
  }
  MutexLock hold(statusLock_);
  // A recorded failure outranks every other text.
  if (!failure_.empty()) next.client.status = failure_;
  statusCache_ = std::move(next);
}

// Settings come first so that the step runs in the right mode, and statistics come before the
// status so that it shows fresh figures.
void SessionEngine::runPass(double nowMs) {
  MutexLock hold(engineLock_);
  if (settingsChanged_.exchange(false)) applySettings();
  syncKeyWatch();
  if (workingMode_ == 1) {
    receiveStep(nowMs);
  } else {
    sendStep(nowMs);
  }
  if (nowMs - lastStatsAt_ >= 1000.0) {
    statsTick(nowMs);
    lastStatsAt_ = nowMs;
  }
  if (nowMs - lastStatusAt_ >= 100.0) {
    publishStatus();
    lastStatusAt_ = nowMs;
  }
}

void SessionEngine::run() {
  raiseThreadPriority();
  // Takes over the mode set before the thread started, so the first applySettings does not treat
  // it as a change of direction.
  workingMode_ = mode_;
  while (!stop_) {
    runPass(nowMs(clock_));
    MutexLock hold(stopLock_);
    // Waits with engineLock_ released, which lets join, leave and prepare in between passes; a
    // stop request ends the wait early.
    stopSignal_.wait_for(hold, std::chrono::milliseconds(2), [this] { return stop_.load(); });
  }
}

void SessionEngine::guardedRun() {
  // An exception must not end the host's process: the engine stops its work
  // and says so in its status.
  try {
    run();
  } catch (const std::exception& e) {
    stopWithReason(e.what());
  } catch (...) {
    stopWithReason("unknown exception");
  }
}

// By now unwinding has released engineLock_, so other calls still work. No pass will publish
// again, so the text must go straight into the cached status.
void SessionEngine::stopWithReason(const char* reason) {
  failed_ = true;
  if (env_get("HALVERN_SESSION_DEBUG")) std::fprintf(stderr, "\n[engine] stopped: %s\n", reason);
  MutexLock hold(statusLock_);
  failure_ = kStoppedText;
  statusCache_.client.status = failure_;
}

}  // namespace hv::plugin
