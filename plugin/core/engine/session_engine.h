// SessionEngine: the plug-in's audio engine, one per plug-in instance. It
// moves audio between the music host and the session relay: in Send mode it
// takes the host's stereo signal from the audio thread through the send ring;
// in Receive mode it feeds what arrives from the relay through the jitter
// buffer and the receive ring back to the audio thread. Everything it computes
// runs at 48 kHz stereo in 20 ms blocks.
//
// Threads: [audio] pushSend and pullReceive (rings and atomics only); the
// engine thread "hv-plugin-engine" (passes 2 ms apart, each under
// engineLock_); the plug-in's own threads for every other call; the client's
// socket thread for the two callbacks.
// Lock order: engineLock_ first; inside it settingsLock_, rxLock_,
// reportsLock_ and statusLock_, each briefly and never two at once, and the
// key store's own mutex.
// configure takes only settingsLock_, status only statusLock_, the binary
// callback only rxLock_, the report callback only reportsLock_.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/mutex.h"
#include "base/random.h"
#include "plugin/core/codec.h"
#include "plugin/core/keys/e2e_keys.h"
#include "plugin/core/engine/src/listener_stats.h"
#include "plugin/core/jitter_buffer.h"
#include "plugin/core/quality.h"
#include "plugin/core/sample_rate.h"
#include "plugin/core/spsc_ring.h"
#include "plugin/service/engine_status.h"
#include "plugin/service/plugin_version.h"
#include "plugin/service/session_client.h"

namespace hv::plugin {

// One frame the send path built, kept to send again after a reconnect.
struct ResendEntry {
  uint32_t seq = 0;
  std::string frame;  // as handed to the client; sealed in an end-to-end session
};

// The settings the plug-in class hands to configure.
struct EngineConfig {
  int32_t receive = 1;  // 1 Receive, 0 Send
  uint8_t codec = 2;    // the CodecId the user chose
  int32_t bitrate = kOpusDefaultBitrate;
  uint8_t autoQuality = 1;
  int32_t bufferMs = 450;
  bool operator==(const EngineConfig&) const = default;
};

// What the engine is built on; the shipped plug-in uses the defaults.
struct EngineEnvironment {
  Clock& clock = SystemClock::instance();
  ServiceNet net;
  Random& random = SystemRandom::instance();
  // Where "plugin-playout.json" goes: the desktop program's data folder.
  std::filesystem::path dataDir = app_data_dir();
  // False only in tests, which call runPass themselves.
  bool startThread = true;
  // The key watch link's socket receive time-out (see WatchEnvironment).
  std::chrono::milliseconds watchReceiveTimeout{250};
};

class alignas(64) SessionEngine {
 public:
  static constexpr size_t kSendRingFloats = 96001;
  static constexpr size_t kReceiveRingFloats = 192001;
  static constexpr size_t kMaxQueuedFrames = 1501;
  // No relay message the engine reads is longer; larger ones are dropped.
  static constexpr size_t kMaxFrameBytes = 16384;
  static constexpr size_t kResendFrames = 75;
  static constexpr uint32_t kResendSteps = 50;

  explicit SessionEngine(EngineEnvironment env = {});
  ~SessionEngine();
  SessionEngine(const SessionEngine&) = delete;
  SessionEngine& operator=(const SessionEngine&) = delete;

  // The host's rate and largest block; a rate that is not finite or lies
  // outside 8..384 kHz counts as 48 kHz. Empties both rings.
  void prepare(double hostRate, int maxBlock);
  void configure(const EngineConfig& config);
  // True when the client was asked to connect; otherwise `error` says why.
  bool join(const std::string& linkText, std::string& error);
  bool updateLink(const std::string& linkText);
  void leave();
  // [audio] Both noexcept, lock-free and allocation-free.
  void pushSend(const float* left, const float* right, int frames) noexcept;
  void pullReceive(float* left, float* right, int frames) noexcept;
  EngineStatus status();

  // One pass of the engine thread at `nowMs` (ms of the monotonic clock);
  // public so that tests can drive passes without the thread.
  void runPass(double nowMs);

  // Read by tests and the diagnostics.
  SessionClient& client() { return client_; }
  E2eKeys& keys() { return keys_; }
  int blockFrames48k() const { return blockFrames48k_.load(std::memory_order_relaxed); }
  EngineConfig settings();
  size_t queuedFrames();
  size_t sendRingFill() const { return sendRing_.fill(); }
  uint64_t droppedFrames();
  uint64_t sealFailures();
  size_t resendStoreSize();
  bool failed() const { return failed_.load(); }

 private:
  void run();
  void guardedRun();
  void stopWithReason(const char* reason);
  void applySettings() REQUIRES(engineLock_);
  void syncKeyWatch() REQUIRES(engineLock_);
  void sendStep(double nowMs) REQUIRES(engineLock_);
  void sendFrame(uint32_t seq, const EncodedFrame& frame) REQUIRES(engineLock_);
  void announceCodec() REQUIRES(engineLock_);

  void receiveStep(double nowMs) REQUIRES(engineLock_);
  void fillReceiveRing(double nowMs) REQUIRES(engineLock_);
  void hostReport(double nowMs) REQUIRES(engineLock_);
  void writePlayout() REQUIRES(engineLock_);
  void statsTick(double nowMs) REQUIRES(engineLock_);
  void publishStatus() REQUIRES(engineLock_);
  void resetStream() REQUIRES(engineLock_);
  void clearQueue();
  void onBinary(const uint8_t* data, size_t len);
  void onReport(const ReceiverReport& report);
  static void raisePeak(std::atomic<float>& peak, const float* samples, int frames) noexcept;

  Clock& clock_;
  const std::string serviceHost_;
  SessionClient client_;  // first of the members the callbacks reach
  E2eKeys keys_;          // its watch thread never takes engineLock_
  std::string link_;
  std::atomic<bool> e2eRequired_{false};
  std::string e2eSessionId_;
  int keyWatchMode_ = -1;
  uint64_t hostUid_ = 0;

  Mutex settingsLock_;
  EngineConfig settings_ GUARDED_BY(settingsLock_);
  std::atomic<int> mode_{1};
  std::atomic<bool> settingsChanged_{true};
  int appliedBufferMs_ = -1;
  int workingMode_ = 1;

  SpscRing sendRing_{kSendRingFloats};
  SpscRing receiveRing_{kReceiveRingFloats};
  SendConverter sendConverter_;
  ReceiveConverter receiveConverter_;
  std::atomic<int> blockFrames48k_{2048};
  std::atomic<uint64_t> sendOverrunFrames_{0};
  std::atomic<float> peakLeft_{0};
  std::atomic<float> peakRight_{0};
  std::atomic<uint64_t> pulledFrames_{0};

  Mutex rxLock_;
  std::deque<std::string> rxQueue_ GUARDED_BY(rxLock_);

  Mutex engineLock_ ACQUIRED_BEFORE(settingsLock_, rxLock_, reportsLock_, statusLock_);
  JitterBuffer jitterBuffer_ GUARDED_BY(engineLock_);
  AutoQuality quality_;
  Random& random_;
  std::unique_ptr<Encoder> encoder_;
  CodecId currentCodec_ = CodecId::kOpus;
  int32_t currentBitrate_ = 0;
  uint32_t streamId_ = 0;
  uint32_t stepCounter_ = 0;
  uint32_t seqBase_ = 0;
  uint32_t streamHostEpoch_ = 0;
  bool sentSinceWelcome_ = false;
  bool firstFrame_ = true;
  std::vector<float> stepBuffer_ = std::vector<float>(kBlockSamples, 0.0f);
  EncodedFrame encoded_;
  std::vector<uint8_t> frameBytes_;
  std::vector<uint8_t> sealedFrame_;
  uint64_t droppedFrames_ = 0;
  uint64_t sealFailures_ = 0;
  double cryptoMicros_ = 0;
  uint64_t cryptoOps_ = 0;
  std::deque<ResendEntry> resendStore_;
  bool resentSinceWelcome_ = false;
  double lastStatsAt_ = 0;

  std::vector<float> playBlock_ = std::vector<float>(2048, 0.0f);
  std::vector<std::string> openedFrames_;
  std::deque<std::string> taken_;

  Mutex reportsLock_;
  std::map<uint32_t, ReceiverReport> listenerReports_ GUARDED_BY(reportsLock_);
  std::map<uint32_t, ListenerCounters> listenerCounters_ GUARDED_BY(reportsLock_);

  std::deque<StatsSample> statsWindow_;
  uint64_t lastBytesSent_ = 0;
  uint64_t lastDroppedFrames_ = 0;
  uint64_t lastOverrunFrames_ = 0;
  double loss_ = 0;
  double kbpsWindow_ = 0;
  double kbpsSent_ = 0;
  double worstListenerLoss_ = 0;

  double lastStatusAt_ = 0;
  std::string sessionId_;
  const std::filesystem::path dataDir_;
  double lastPlayoutWrite_ = -1e12;  // ms of the monotonic clock
  uint64_t lastPulledSeen_ = 0;
  double lastPullChangeAt_ = 0;
  double idleClock_ = -1;
  std::atomic<bool> failed_{false};
  std::string failure_ GUARDED_BY(statusLock_);

  Mutex statusLock_;
  EngineStatus statusCache_ GUARDED_BY(statusLock_);

  Mutex stopLock_;
  CondVar stopSignal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above is built
};

}  // namespace hv::plugin
