/*
 * Turns input lines into engine work. handle_line parses a line and either answers it on the
 * calling thread or queues it for one of two workers, which share the models, audio ring and
 * queues in EngineState. Audio goes into the ring for recognition and, in parallel, into a pending
 * buffer that is cut into frames for speech detection. Events and errors raised here leave through
 * one EventWriter. Shutdown joins both workers before the models and, last, the runtime are
 * released.
 */
#include "voice-translate/engine.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

#include "base/json.h"
#include "voice-translate/src/command_fields.h"
#include "voice-translate/src/engine_state.h"
#include "voice-translate/src/pcm_base64.h"

namespace hv::vt {
namespace {

constexpr size_t kMaxPcmLen = 32'000;  // one second of 16-bit samples
constexpr const char* kAudioMessage = "audio: base64 int16 LE, at most 1 s";

// Reads like C's atoi: leading blanks, an optional sign, digits up to the
// first other character; no digits give 0. Saturates instead of overflowing.
int64_t read_decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  // Capping at 2^30 after each digit keeps the next v * 10 + 9 far inside 64 bits, however long
  // the number is.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), 1 << 30);
  return negative ? -v : v;
}

// A speech probability as "vad" writes it: rounded to three decimals. JSON
// has no NaN or infinity: a value that is not a number is written as 0 and an
// infinite one as 0 or 1, so that a listener never reads null.
double vad_event_value(float p) {
  if (std::isnan(p)) return 0;
  if (std::isinf(p)) return p > 0 ? 1 : 0;
  const float rounded = std::round(p * 1000.0f) / 1000.0f;
  return json_float(std::isfinite(rounded) ? rounded : p);  // too large to scale: no decimals to round
}

}  // namespace

// A flag takes the next argument whatever it looks like, so "--pack --threads" names a pack
// "--threads". A flag in last place is ignored, and a repeated one overrides the earlier value.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--pack" || arg == "--threads") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--pack") {
        out.pack = std::string(value);
      } else {
        // "abc" reads as 0 and becomes 1; "9" becomes 4.
        out.threads = static_cast<int>(std::clamp<int64_t>(read_decimal(value), 1, 4));
      }
    }
  }
  return out;
}

struct Engine::Impl {
  Impl(Options options, LineSink sink, Clock& clock)
      : writer(std::move(sink)), state(options.args.pack, options.args.threads, writer, clock) {
    // A failed load is kept as text instead of ending construction, so commands that need no model
    // still work.
    auto rt = Runtime::load(options.runtime_path);
    if (rt) {
      state.runtime = std::move(*rt);
      state.runtime->disable_telemetry();
    } else {
      state.runtime_error = rt.error();
    }
    // Less than one frame is left over between commands and a command adds at most 16,000 samples,
    // so the buffer does not grow while audio arrives.
    state.pending.reserve(kVadFrameLen + kMaxPcmLen / 2);
    // The workers start last, once the runtime or its error is in place for them to see.
    job_thread = std::thread([this] { job_worker(state); });
    stream_thread = std::thread([this] { stream_worker(state); });
  }

  void handle_hello() {
    writer.write_event_line({{"event", "ready"}, {"version", "0.2.0"}, {"protocol", 2}, {"threads", state.threads}});
  }

  void handle_audio(const nlohmann::json& cmd) {
    auto pcm = cmd.find("pcm");
    decoded.clear();
    // The whole command is checked before the first sample is stored, so a refused one leaves the
    // ring and the pending frame untouched.
    if (pcm == cmd.end() || !pcm->is_string() || !pcm_base64_decode(pcm->get_ref<const std::string&>(), decoded) ||
        decoded.size() % 2 != 0 || decoded.size() > kMaxPcmLen) {
      writer.emit_error(nullptr, "bad_request", kAudioMessage);
      return;
    }
    uint64_t total = 0;
    {
      MutexLock lock(state.ring_mu);
      for (size_t i = 0; i < decoded.size(); i += 2) {
        // Bytes 0x18, 0xFC combine to 0xFC18, which is -1000 as a signed sample and about -0.0305
        // after scaling; the scaled range is [-1, 1).
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(decoded[i] | decoded[i + 1] << 8));
        const float v = static_cast<float>(sample) / 32768.0f;
        state.ring.push(v);
        state.pending.push_back(v);
      }
      // Read under the ring lock, for use in the event after the lock is gone.
      total = state.ring.total;
    }
    // Sent after the ring lock is released, so the woken stream worker does not run straight into
    // it.
    state.streams.wake.notify_one();

    MutexLock lock(state.vad_mu);
    nlohmann::json probs = nlohmann::json::array();
    size_t walked = 0;
    for (; walked + kVadFrameLen <= state.pending.size(); walked += kVadFrameLen) {
      // Frames are still walked and erased without a model; otherwise the buffer would grow until
      // one is loaded and then replay old audio.
      if (!state.vad) continue;
      try {
        const float p = state.vad->prob(std::span<const float, kVadFrameLen>(state.pending.data() + walked,
                                                                             kVadFrameLen));
        probs.push_back(vad_event_value(p));
      } catch (const std::exception&) {
        // The protocol has no event for a frame the model refused; its value is skipped.
      }
    }
    state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<std::ptrdiff_t>(walked));
    if (!probs.empty()) {
      // "end" is the absolute position just past the last whole frame: with 512-sample frames, a
      // first command of 1,000 samples leaves 488 pending and reports 512. Refused frames make "p"
      // shorter than the number of frames walked.
      writer.write_event_line({{"event", "vad"},
                               {"chunk", kVadFrameLen},
                               {"end", total - state.pending.size()},
                               {"p", std::move(probs)}});
    }
  }

  // Drops the partial frame along with the model's state, so the next frame starts at the next
  // sample received. The ring and its total carry on, which keeps sample positions valid.
  void handle_reset() {
    MutexLock lock(state.vad_mu);
    if (state.vad) state.vad->reset();
    state.pending.clear();
  }

  // Reads flags instead of the models, so the answer does not wait for the locks that guard them.
  // "queue" counts waiting jobs, not stream commands.
  void handle_status() {
    writer.write_event_line({{"event", "status"},
                             {"queue", state.jobs.size()},
                             {"asr", state.has_asr.load()},
                             {"asr_stream", state.has_asr_stream.load()},
                             {"vad", state.has_vad.load()},
                             {"chunk_ms", state.rtf.default_chunk_ms()},
                             {"rtf", state.rtf.rtf_text()}});
  }

  void enqueue(CommandQueue& q, nlohmann::json cmd, const char* full_message) {
    // Copied before the command is moved into the queue, since a refusal still has to echo it.
    nlohmann::json id = command_id(cmd);
    if (!q.push(std::move(cmd))) writer.emit_error(id, "busy", full_message);
  }

  void shutdown() {
    if (stopped) return;
    stopped = true;
    {
      // Setting the flag under the queue's lock means a worker about to sleep cannot miss the
      // wake-up that follows.
      MutexLock lock(state.jobs.mu);
      state.jobs.items.clear();
      state.jobs.stop = true;
    }
    state.jobs.wake.notify_all();
    if (job_thread.joinable()) job_thread.join();
    {
      MutexLock lock(state.streams.mu);
      state.streams.stop = true;
    }
    state.streams.wake.notify_all();
    if (stream_thread.joinable()) stream_thread.join();
    {
      MutexLock lock(state.streams.mu);
      state.streams.items.clear();
    }
    {
      MutexLock lock(state.stream_asr_mu);
      state.streaming_asr.reset();
    }
    state.pending = {};
    state.mt.clear();
    state.offline_asr.reset();
    {
      MutexLock lock(state.vad_mu);
      state.vad.reset();
    }
    // Last, because the models released above were created with this runtime.
    state.runtime.reset();
  }

  // Declared before `state`, whose constructor takes it; members are built in this order and
  // destroyed in reverse.
  EventWriter writer;
  EngineState state;
  std::thread job_thread;
  std::thread stream_thread;
  std::vector<uint8_t> decoded;
  bool stopped = false;
};

Engine::Engine(Options options, LineSink sink, Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(sink), clock)) {}

// Joins the workers if "quit" did not; destroying a thread that is still joinable would terminate
// the process.
Engine::~Engine() { impl_->shutdown(); }

void Engine::shutdown() { impl_->shutdown(); }

void Engine::refuse_long_line() { impl_->writer.emit_error(nullptr, "bad_request", "line too long"); }

bool Engine::handle_line(std::string_view line) {
  if (line.size() > kMaxLineLen) {
    refuse_long_line();
    return true;
  }
  auto parsed = json_parse(line);
  if (!parsed) {
    impl_->writer.emit_error(nullptr, "bad_request", "not JSON");
    return true;
  }
  nlohmann::json& cmd = *parsed;
  // JSON that is not an object is ignored without an event.
  if (!cmd.is_object()) return true;
  std::string name;
  // A missing "cmd" leaves the name empty and ends in the last branch as an unknown command.
  if (auto it = cmd.find("cmd"); it != cmd.end()) {
    if (!it->is_string()) {
      impl_->writer.emit_error(command_id(cmd), "bad_request", "unknown cmd");
      return true;
    }
    name = it->get<std::string>();
  }
  if (name == "mt" || name == "asr" || name == "load") {
    impl_->enqueue(impl_->state.jobs, std::move(cmd), "queue full");
  } else if (name == "stream_begin" || name == "stream_cut" || name == "stream_end") {
    impl_->enqueue(impl_->state.streams, std::move(cmd), "stream queue full");
  } else if (name == "hello") {
    impl_->handle_hello();
  } else if (name == "audio") {
    impl_->handle_audio(cmd);
  } else if (name == "reset") {
    impl_->handle_reset();
  } else if (name == "status") {
    impl_->handle_status();
  } else if (name == "quit") {
    // Blocks until the running job has finished, so no worker is left when false is returned.
    impl_->shutdown();
    return false;
  } else {
    impl_->writer.emit_error(command_id(cmd), "bad_request", "unknown cmd");
  }
  return true;
}

}  // namespace hv::vt
