// How far the dubbed speech lags the speaker, and how often the strain guard
// pauses dubbing, in a translated room of two programs as the pages join it
// (translating_room.h): A speaks English in rounds, B hears it dubbed in
// Russian. One run of kListen; the figures are counters, in milliseconds:
//   lag_*          for each line B speaks, when its dub would start (the
//                  moment B takes it up plus the dubbed speech then queued)
//                  after B showed the line final: the dubbing queue's lag,
//                  less the few milliseconds of the final translation;
//   speech_to_dub_* the same start after A finished saying the line;
//   strain_pauses  how often either translator went strained (nothing is
//                  dubbed then), strained_s how long B was, render_gaps the
//                  late playback callbacks of both programs meanwhile;
//   lines_*        B's final lines of A's speech, those spoken and skipped.
// Run it beside load to see what a member on a busy machine gets, e.g.
// stress-ng --cpu 0 & build/release/bench/translate_lag_bench. It needs
// the engine's test models (ctest -R hv_vt_models makes them).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop/audio/audio_globals.h"
#include "desktop/commands/tests/translating_room.h"
#include "desktop/session/dub_queue.h"
#include "desktop/session/voice.h"

namespace hv::commands {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kListen = 90s;
constexpr auto kPoll = 5ms;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// A member's events stamped when first seen, looked at every kPoll.
class EventClock {
 public:
  explicit EventClock(JoinMember& m) : m_(m) {}
  // New events since the last look, each with the time it was seen.
  std::vector<std::pair<json, Steady::time_point>> look() {
    const auto events = m_.fixture().shell().events();
    const Steady::time_point now = Steady::now();
    std::vector<std::pair<json, Steady::time_point>> out;
    for (size_t i = seen_; i < events.size(); ++i) {
      json payload = json::parse(events[i].payload_json, nullptr, false);
      payload["event"] = events[i].event;
      out.emplace_back(std::move(payload), now);
    }
    seen_ = events.size();
    return out;
  }

 private:
  JoinMember& m_;
  size_t seen_ = 0;
};

// One translator's strained spells, from its tr_status events.
struct StrainSpells {
  uint64_t num_spells = 0;
  Steady::duration total{};
  bool strained = false;
  Steady::time_point since{};
  void see(const json& status, Steady::time_point at) {
    const bool now = status.value("strained", false);
    if (now && !strained) ++num_spells, since = at;
    if (!now && strained) total += at - since;
    strained = now;
  }
  void end(Steady::time_point at) {
    if (strained) total += at - since;
    strained = false;
  }
};

class LagRoom : public TranslatingRoom {
 public:
  void TestBody() override {}
  void run(benchmark::State& state);
};

void LagRoom::run(benchmark::State& state) {
  if (!std::filesystem::exists(HV_VT_MODELS_DIR)) return state.SkipWithError("no test models: ctest -R hv_vt_models");
  if (const std::string error = make_speech(); !error.empty()) return state.SkipWithError(error.c_str());
  auto a = translating("member-a-0000000000000000", true);
  auto b = translating("member-b-0000000000000000", false);
  install_pack(*b);
  (void)a->call("translate_set", {{"patch", {{"my_lang", "en"}, {"asr", "classic"}, {"quality", "device"}}}});
  (void)b->call("translate_set", {{"patch", {{"mode", "voice"}, {"to_lang", "ru"}, {"my_lang", "ru"}, {"asr", "classic"}}}});
  if (a->join() != "null" || !a->wait_peers(1) || b->join() != "null" || !a->wait_peers(2) || !b->wait_peers(2))
    return state.SkipWithError("the members did not meet");
  for (JoinMember* m : {a.get(), b.get()}) {
    const auto ready = [](const json& s) { return s.value("engine", "") == "ready"; };
    if (!m->wait_event("tr_status", ready, 0, 120s)) return state.SkipWithError("an engine did not start");
  }
  uint32_t a_peer = 0;
  const json b_state = b->states().back();
  for (const json& p : b_state["peers"])
    if (!p.value("me", false)) a_peer = p.value("peer", 0u);
  if (a_peer == 0) return state.SkipWithError("B does not see A");
  (void)b->call("set_volume", {{"peer", a_peer}, {"volume", 0}});
  (void)a->call("set_muted", {{"muted", false}});
  std::shared_ptr<session::DubQueue> dub = session::session_dub_queue(*b->app().session.get());

  EventClock a_events(*a), b_events(*b);
  (void)a_events.look();
  (void)b_events.look();
  std::map<uint32_t, Steady::time_point> shown_final;  // B's lines of A by seq
  std::vector<double> lags, speech_to_dub;
  uint64_t shown = 0, spoken = 0, skipped = 0;
  StrainSpells a_strain, b_strain;
  const uint64_t gaps_before = audio::RENDER_GAPS.load();
  const double rate = wav_.sample_rate;
  const auto round_end = [&](uint64_t round) {
    const double frames = double(round * player_->period_frames() + player_->spoken_frames());
    return player_->started() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(frames / rate));
  };

  for (auto _ : state) {
    player_->play();
    const Steady::time_point until = Steady::now() + kListen;
    while (Steady::now() < until) {
      for (const auto& [e, at] : a_events.look())
        if (e["event"] == "tr_status") a_strain.see(e, at);
      for (const auto& [e, at] : b_events.look()) {
        if (e["event"] == "tr_status") b_strain.see(e, at);
        if (e["event"] == "tr_line") ++shown;
        if (e["event"] != "tr_line" || e.value("peer", 0u) != a_peer || !e.value("fin", false)) continue;
        const uint32_t seq = e.value("seq", 0u);
        shown_final.emplace(seq, at);
        if (e.value("skipped", false)) ++skipped;
        if (!e.value("spoken", false)) continue;
        ++spoken;
        const Steady::time_point starts =
            at + std::chrono::duration_cast<Steady::duration>(session::dub_queued_time(*dub));
        lags.push_back(ms(starts - shown_final[seq]));
        // The round A had finished last when B showed the line final.
        const uint64_t period = player_->period_frames();
        const double since = std::chrono::duration<double>(shown_final[seq] - player_->started()).count() * rate;
        if (since >= double(player_->spoken_frames())) {
          const uint64_t round = (uint64_t(since) - player_->spoken_frames()) / period;
          speech_to_dub.push_back(ms(starts - round_end(round)));
        }
      }
      std::this_thread::sleep_for(kPoll);
    }
  }
  a_strain.end(Steady::now());
  b_strain.end(Steady::now());
  state.counters["lag_median_ms"] = quantile(lags, 0.5);
  state.counters["lag_p90_ms"] = quantile(lags, 0.9);
  state.counters["lag_max_ms"] = quantile(lags, 1.0);
  state.counters["speech_to_dub_median_ms"] = quantile(speech_to_dub, 0.5);
  state.counters["speech_to_dub_max_ms"] = quantile(speech_to_dub, 1.0);
  state.counters["strain_pauses"] = double(a_strain.num_spells + b_strain.num_spells);
  state.counters["strained_s"] = std::chrono::duration<double>(b_strain.total).count();
  state.counters["render_gaps"] = double(audio::RENDER_GAPS.load() - gaps_before);
  state.counters["lines_shown"] = double(shown);
  state.counters["lines_final"] = double(shown_final.size());
  state.counters["lines_spoken"] = double(spoken);
  state.counters["lines_skipped"] = double(skipped);
}

void BM_TranslatedRoomLag(benchmark::State& state) {
  LagRoom room;
  room.run(state);
}
BENCHMARK(BM_TranslatedRoomLag)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hv::commands

BENCHMARK_MAIN();
