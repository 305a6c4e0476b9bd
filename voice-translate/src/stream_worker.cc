// The stream worker: takes "stream_begin", "stream_cut" and "stream_end" from
// its queue and, while a stream runs, feeds new ring audio to the streaming
// recogniser every 40 ms. Without a streaming recogniser every stream command
// is answered "not_loaded".
#include <nlohmann/json.hpp>

#include <chrono>

#include "base/thread_name.h"
#include "voice-translate/src/command_fields.h"
#include "voice-translate/src/engine_state.h"

namespace hv::vt {
namespace {

constexpr auto kFeedInterval = std::chrono::milliseconds(40);

void handle_stream_command(EngineState& state, const nlohmann::json& cmd) {
  const nlohmann::json id = command_id(cmd);
  MutexLock lock(state.stream_asr_mu);
  if (!state.streaming_asr) {
    state.out.emit_error(id, "not_loaded", "asr_stream");
    return;
  }
  // The streaming recogniser's commands are handled here once it exists.
}

}  // namespace

void stream_worker(EngineState& state) {
  set_current_thread_name("hv-vt-stream");
  CommandQueue& q = state.streams;
  while (true) {
    std::optional<nlohmann::json> cmd;
    {
      std::unique_lock<std::mutex> lock(q.mu.native());
      // A wake-up that finds neither a command nor the stop flag waits for
      // the rest of the same 40 ms.
      q.wake.wait_for(lock, kFeedInterval, [&] { return q.stop || !q.items.empty(); });
      if (q.stop) return;  // commands still queued are dropped unanswered
      if (!q.items.empty()) {
        cmd = std::move(q.items.front());
        q.items.pop_front();
      }
    }
    if (cmd) handle_stream_command(state, *cmd);
  }
}

}  // namespace hv::vt
