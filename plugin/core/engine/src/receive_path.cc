// The listener's half of the engine: frames from the relay into the jitter
// buffer and decoded audio into the receive ring; the statistics tick and
// the playout report.
#include <algorithm>

#include "plugin/core/engine/src/playout_report.h"
#include "plugin/core/engine/session_engine.h"

namespace hv::plugin {

// Runs on each pass in listening mode, with engineLock_ held by runPass. The parameter hides the
// function of the same name, hence the qualified plugin::nowMs calls.
void SessionEngine::receiveStep(double nowMs) {
  {
    MutexLock hold(rxLock_);
    // Swapping keeps rxLock_ only for a moment, so onBinary is not held up while frames are
    // opened. taken_ was emptied at the end of the last step, so the queue gets an empty container
    // back.
    taken_.swap(rxQueue_);
  }
  const bool e2e = e2eRequired_ || client_.e2e;
  if (e2e && !taken_.empty()) {
    const uint64_t host = client_.snapshot().hostUid;
    // A zero id does not overwrite the last known host.
    if (host != 0) hostUid_ = host;
  }
  for (const std::string& frame : taken_) {
    if (e2e) {
      const double start = plugin::nowMs(clock_);
      const size_t count = keys_.openFramesInto(frame, int64_t(hostUid_), nowMs, openedFrames_);
      cryptoMicros_ += (plugin::nowMs(clock_) - start) * 1000.0;
      ++cryptoOps_;
      // Only the first count entries belong to this call; one incoming frame need not yield
      // exactly one opened frame.
      for (size_t i = 0; i < count; ++i) {
        const std::string& opened = openedFrames_[i];
        jitterBuffer_.push(reinterpret_cast<const uint8_t*>(opened.data()), opened.size(), nowMs);
      }
    } else {
      jitterBuffer_.push(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), nowMs);
    }
  }
  taken_.clear();
  const uint64_t pulled = pulledFrames_.load();
  // pullReceive raises this counter, so a change shows that the host is still taking audio.
  if (pulled != lastPulledSeen_) {
    lastPulledSeen_ = pulled;
    lastPullChangeAt_ = nowMs;
  }
  fillReceiveRing(nowMs);
  if (nowMs - lastPullChangeAt_ > 500.0) {
    // The host takes no audio (transport stopped, track bypassed): drain at
    // real time so the buffer holds no stale audio when it starts again.
    if (idleClock_ < 0) idleClock_ = nowMs;
    // Pulls one block per 20 ms and throws it away. With the idle clock at 1000 and the time at
    // 1050, two full blocks move it to 1040, and the remaining 10 ms carry over to the next pass.
    while (nowMs - idleClock_ >= 20.0) {
      const size_t frames = jitterBuffer_.pull(playBlock_.data(), nowMs);
      // A pull that gives nothing still stands for one block of time.
      idleClock_ += frames != 0 ? double(frames) * 20.0 / 960.0 : 20.0;
    }
  } else {
    // A negative value means not idle, so the next pause starts its own clock.
    idleClock_ = -1;
  }
  receiveConverter_.setDrift(jitterBuffer_.driftRatio());
}

void SessionEngine::fillReceiveRing(double nowMs) {
  // Counted in floats, two per frame. A block of 2064 frames gives 4128 + 8704 = 12832 floats,
  // about 134 ms of audio.
  const size_t target = 2 * size_t(blockFrames48k_.load()) + 8704;
  // Room for a whole play block is required before pulling, because frames taken from the jitter
  // buffer cannot be put back.
  while (receiveRing_.fill() < target && receiveRing_.freeSpace() >= playBlock_.size()) {
    const size_t frames = jitterBuffer_.pull(playBlock_.data(), nowMs);
    if (frames == 0) break;
    receiveRing_.write(playBlock_.data(), 2 * frames);
  }
}

// Called by runPass at least 1000 ms apart. The new sample must enter the window before the
// figures are computed; six samples span about five seconds.
void SessionEngine::statsTick(double nowMs) {
  keys_.prunePending(nowMs);
  const JitterCounters& c = jitterBuffer_.counters();
  statsWindow_.push_back({c.framesDecoded, c.framesConcealed, c.bytesReceived, nowMs});
  while (statsWindow_.size() > kStatsWindow) statsWindow_.pop_front();
  const WindowFigures figures = windowFigures(statsWindow_);
  loss_ = figures.loss;
  kbpsWindow_ = figures.kbps;
  const uint64_t sent = client_.snapshot().bytesSent;
  // The bytes since the last tick are read as a rate per second, which holds because ticks come
  // about one second apart.
  kbpsSent_ = double(sent - lastBytesSent_) * 8.0 / 1000.0;
  lastBytesSent_ = sent;
  if (workingMode_ == 1) {
    if (client_.welcomed) {
      client_.sendText(listenerStatsText({.bufferMs = jitterBuffer_.bufferMs(),
                                          .catchUps = c.catchUps,
                                          .kbps = kbpsWindow_,
                                          .late = c.lateFrames,
                                          .loss = loss_,
                                          .rebuffers = c.underruns,
                                          .targetMs = jitterBuffer_.targetMs()}));
    }
  } else if (client_.iAmHost) {
    hostReport(nowMs);
  }
}

// Turns running totals into changes since the last tick. For the backlog, 16000 queued bytes at
// 128000 bit/s make 1000 ms.
void SessionEngine::hostReport(double nowMs) {
  QualityReport report;
  // Keeps the divisor above zero when no usable bitrate is set.
  const double bitrate = currentBitrate_ >= 2 ? double(currentBitrate_) : 1.0;
  report.backlogMs = double(client_.queuedBytes()) * 8.0 / bitrate * 1000.0;
  const uint64_t overrun = sendOverrunFrames_.load();
  report.sendDrops = (droppedFrames_ + overrun) - (lastDroppedFrames_ + lastOverrunFrames_);
  lastDroppedFrames_ = droppedFrames_;
  lastOverrunFrames_ = overrun;
  // onReport writes the same map, so the lock covers the fold, which also erases entries.
  MutexLock hold(reportsLock_);
  worstListenerLoss_ = foldListenerReports(nowMs, listenerReports_, listenerCounters_, report);
  quality_.onReport(nowMs, report);
}

void SessionEngine::writePlayout() {
  const double now = nowMs(clock_);
  if (!jitterBuffer_.playing() || sessionId_.empty() || now - lastPlayoutWrite_ <= 1000.0) return;
  // Set before writing, so a failed write also waits a second before the next try, although
  // publishStatus calls more often.
  lastPlayoutWrite_ = now;
  const double delay = playoutDelayMs(receiveRing_.fill(), jitterBuffer_.bufferMs(), blockFrames48k_.load());
  writePlayoutReport(dataDir_, playoutReportText(delay, sessionId_, unix_ms(clock_.wall_now())));
}

}  // namespace hv::plugin
