// The state the engine's three threads share: models, the audio ring, the two
// command queues and their locks. Lock order: the output lock is always taken
// last; the streaming-recogniser lock may be held while the ring lock or the
// tracker's lock is taken, never the reverse; no thread holds two of the job,
// stream, ring and VAD locks at once.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "voice-translate/src/audio_ring.h"
#include "voice-translate/src/events.h"
#include "voice-translate/src/mt.h"
#include "voice-translate/src/onnx.h"
#include "voice-translate/src/recognisers.h"
#include "voice-translate/src/rtf_tracker.h"
#include "voice-translate/src/vad.h"

namespace hv::vt {

inline constexpr size_t kQueueCap = 32;

// A bounded first-in-first-out queue of command objects with its wake-up.
struct CommandQueue {
  Mutex mu;
  CondVar wake;
  std::deque<nlohmann::json> items GUARDED_BY(mu);
  bool stop GUARDED_BY(mu) = false;

  // False when the queue already holds kQueueCap commands.
  bool push(nlohmann::json cmd) {
    {
      MutexLock lock(mu);
      if (items.size() >= kQueueCap) return false;
      items.push_back(std::move(cmd));
    }
    wake.notify_one();
    return true;
  }
  size_t size() {
    MutexLock lock(mu);
    return items.size();
  }
};

struct EngineState {
  EngineState(std::string pack_folder, int num_threads, EventWriter& writer, Clock& c)
      : pack(std::move(pack_folder)), threads(num_threads), out(writer), clock(c) {}

  const std::string pack;
  const int threads;
  EventWriter& out;
  Clock& clock;

  // The runtime, or why it could not be loaded (then every model load fails with that text).
  std::unique_ptr<Runtime> runtime;
  std::string runtime_error;

  Mutex vad_mu;
  std::unique_ptr<Vad> vad GUARDED_BY(vad_mu);
  // Main thread only: appended under the ring lock, consumed under the VAD lock.
  std::vector<float> pending;

  Mutex ring_mu;
  AudioRing ring GUARDED_BY(ring_mu);

  // Job worker only.
  std::unique_ptr<OfflineAsr> offline_asr;
  std::map<std::string, std::unique_ptr<MtModel>> mt;

  Mutex stream_asr_mu ACQUIRED_BEFORE(ring_mu);
  std::unique_ptr<StreamingAsr> streaming_asr GUARDED_BY(stream_asr_mu);
  uint64_t stream_read_pos GUARDED_BY(stream_asr_mu) = 0;
  std::atomic<bool> stream_active{false};

  // Read by "status" without the model locks.
  std::atomic<bool> has_vad{false}, has_asr{false}, has_asr_stream{false};

  CommandQueue jobs;
  CommandQueue streams;
  RtfTracker rtf;
};

// Thread bodies; each returns once its queue's stop flag is seen.
void job_worker(EngineState& state);
void stream_worker(EngineState& state);

// One stream command and one feed step of the stream worker, run under the
// streaming-recogniser lock.
void stream_command(EngineState& state, const nlohmann::json& cmd) REQUIRES(state.stream_asr_mu);
void stream_feed(EngineState& state, bool partials) REQUIRES(state.stream_asr_mu);

// Runs one "load" command; writes "loaded" or one error.
void load_models(EngineState& state, const nlohmann::json& cmd);

// Whole milliseconds since `start`, truncated.
int64_t elapsed_ms(const Clock& clock, Clock::TimePoint start);

}  // namespace hv::vt
