// The bounded diagnostics report with full pending rings (300 samples of a
// sharing host, 200 events) beside one compact dump of the same report
// object, the library call it must stay within three times of.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "desktop/diag/diag_report.h"

namespace hv::shell {
namespace {

// Times building the report from raw records against dumping a JSON tree that is already built.
// Both benchmarks read one shared, unchanging set of records. The first passes the records to the
// report builder on every iteration; the second serializes them into a tree once, before its loop,
// so only the dump to text is timed.
struct Rings {
  std::vector<records::DiagSample> samples;
  std::vector<records::DiagEvent> events;
};

const Rings& full_rings() {
  // Filled on the first call, which each benchmark makes ahead of its loop, so the cost of filling
  // is never timed.
  static const Rings rings = [] {
    Rings r;
    for (uint64_t i = 0; i < 300; ++i) {
      records::DiagSample s;
      s.t = 1'765'800'000'000 + i * 2000;
      s.rtt_min_ms = 20, s.rtt_avg_ms = 31, s.rtt_max_ms = 48, s.jitter_ms = 4, s.rtt_n = 8;
      s.up_video_kbps = 2400, s.up_audio_kbps = 128, s.up_voice_kbps = 32, s.up_control_kbps = 3;
      s.down_voice_kbps = 64, s.backlog_age_ms = 12, s.cpu_pct = 13.25, s.path = "quic";
      s.quic = records::PathStats{.rtt_ms = 30, .down_loss_pm = 2, .up_loss_pm = 1, .fec_perc = 10};
      s.host = records::VideoSendStats{.cap_w = 2560, .cap_h = 1440, .send_w = 1920, .send_h = 1080, .scale = 1,
                                       .fps_plan = 30, .fps_sent = 29.5, .video_kbps_target = 2500,
                                       .encoder = "OpenH264 (software)", .enc_ms_avg = 6.5, .enc_ms_max = 14.2,
                                       .mode = "motion", .rc_state = "steady"};
      s.audio = records::AudioJbStats{40, 0, 1, 0};
      r.samples.push_back(s);
    }
    // The last event lies 199 * 3000 = 597000 after the base and the last sample 299 * 2000 =
    // 598000, so both series span nearly the same range.
    for (uint64_t i = 0; i < 200; ++i) r.events.push_back({1'765'800'000'000 + i * 3000, "peer_join", "peer 3 role musician conn 1"});
    return r;
  }();
  return rings;
}

const DiagReportInput kInput{"AbCdEfGhIjKlMnOpQrStUv", "0.4.12", "win", "host", {"", "wifi", false}};

void BM_ReportLimitedFullRings(benchmark::State& state) {
  const Rings& r = full_rings();
  for (auto _ : state) {
    DiagReport report = diag_build_report_limited(kInput, r.samples, r.events);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ReportLimitedFullRings);

void BM_JsonDumpOfTheSameObject(benchmark::State& state) {
  const Rings& r = full_rings();
  // Apart from sid, these values are typed again, not read from kInput, so a change there must be
  // repeated here to keep the two reports comparable.
  nlohmann::json report = {{"app", "0.4.12"}, {"platform", "win"}, {"role", "host"}, {"sid", *kInput.sid},
                           {"net", {{"vpn", false}, {"vpn_kind", ""}, {"link", "wifi"}}}};
  // Set explicitly so that an empty list would still dump as [].
  report["samples"] = nlohmann::json::array();
  for (const auto& s : r.samples) report["samples"].push_back(records::diag_sample_serialize(s));
  report["events"] = nlohmann::json::array();
  for (const auto& e : r.events) report["events"].push_back(records::diag_event_serialize(e));
  for (auto _ : state) {
    // The string is made anew each time, so its allocation counts.
    std::string text = report.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_JsonDumpOfTheSameObject);

}  // namespace
}  // namespace hv::shell

BENCHMARK_MAIN();
