// The job worker: runs "load", "mt" and "asr" one after another, answering
// each with exactly one event. Only this thread uses or replaces the offline
// recogniser and the translation models, so they need no lock.
#include <nlohmann/json.hpp>

#include "base/thread_name.h"
#include "voice-translate/src/command_fields.h"
#include "voice-translate/src/engine_state.h"

namespace hv::vt {
namespace {

constexpr size_t kMaxMtTextLen = 2000;

void run_mt(EngineState& state, const nlohmann::json& cmd, const nlohmann::json& id) {
  auto pair = text_field(cmd, "pair", "");
  auto text = text_field(cmd, "text", "");
  if (!pair || !text) {
    state.out.emit_error(id, "bad_request", "text: 1..2000 bytes");
    return;
  }
  // The pair is looked up before the text length is checked, so an overlong text for a pair that
  // is not loaded is answered with "not_loaded".
  auto it = state.mt.find(*pair);
  if (it == state.mt.end()) {
    state.out.emit_error(id, "not_loaded", *pair);
    return;
  }
  // The limit counts UTF-8 bytes, not characters: 2000 bytes hold only 1000 Cyrillic letters.
  if (text->empty() || text->size() > kMaxMtTextLen) {
    state.out.emit_error(id, "bad_request", "text: 1..2000 bytes");
    return;
  }
  const auto start = state.clock.now();
  // The two throws below land in this block's own catch, so a "beams" or "n" of the wrong type is
  // answered with "model_error". Numbers out of range are no error: mt_translate clamps them.
  try {
    auto beams = integer_field(cmd, "beams", 4);
    if (!beams) throw ModelError("beams: not a number");
    auto n = integer_field(cmd, "n", 1);
    if (!n) throw ModelError("n: not a number");
    std::vector<MtResult> results = mt_translate(*state.runtime, *it->second, *text, *beams, *n);
    nlohmann::json hyps = nlohmann::json::array();
    for (const MtResult& r : results) hyps.push_back({{"text", r.text}, {"score", json_float(r.score)}});
    state.out.write_event_line(
        {{"event", "mt"}, {"id", id}, {"hyps", std::move(hyps)}, {"ms", elapsed_ms(state.clock, start)}});
  } catch (const std::exception& e) {
    state.out.emit_error(id, "model_error", e.what());
  }
}

void run_asr(EngineState& state, const nlohmann::json& cmd, const nlohmann::json& id) {
  if (!state.offline_asr) {
    state.out.emit_error(id, "not_loaded", "asr");
    return;
  }
  auto from = unsigned_field(cmd, "from", 0);
  auto to = unsigned_field(cmd, "to", 0);
  std::vector<float> samples;
  {
    // The check and the copy share one hold of the lock, so the range cannot leave the ring
    // between them. Recognition then works on the copy with the lock released. The error events
    // written inside keep the lock order, as the output lock comes last.
    MutexLock lock(state.ring_mu);
    const AsrRange range = from && to ? check_asr_range(*from, *to, state.ring.total) : AsrRange::kInvalid;
    if (range == AsrRange::kInvalid) {
      state.out.emit_error(id, "bad_request", "range");
      return;
    }
    if (range == AsrRange::kTooOld) {
      state.out.emit_error(id, "too_old", "range left the 30 s buffer");
      return;
    }
    state.ring.copy(*from, *to, samples);
  }
  const auto start = state.clock.now();
  try {
    std::string text = state.offline_asr->recognize(samples);
    state.out.write_event_line({{"event", "asr"},
                                {"id", id},
                                {"text", std::move(text)},
                                {"ms", elapsed_ms(state.clock, start)},
                                {"from", *from},
                                {"to", *to}});
  } catch (const std::exception& e) {
    state.out.emit_error(id, "model_error", e.what());
  }
}

}  // namespace

int64_t elapsed_ms(const Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

void job_worker(EngineState& state) {
  set_current_thread_name("hv-vt-job");
  CommandQueue& q = state.jobs;
  while (true) {
    nlohmann::json cmd;
    {
      MutexLock lock(q.mu);
      q.wake.wait(lock, [&]() REQUIRES(q.mu) { return q.stop || !q.items.empty(); });
      // Stop alone does not end the thread: commands still queued are run first. With two left
      // when stop is set, both are taken and the third pass returns.
      if (q.items.empty()) return;
      cmd = std::move(q.items.front());
      q.items.pop_front();
    }
    // From here on the queue lock is free, so a push does not have to wait for a long model run.
    const nlohmann::json id = command_id(cmd);
    const std::string name = cmd.value("cmd", std::string());
    if (name == "mt") {
      run_mt(state, cmd, id);
    } else if (name == "asr") {
      run_asr(state, cmd, id);
    } else if (name == "load") {
      load_models(state, cmd);
    }
  }
}

}  // namespace hv::vt
