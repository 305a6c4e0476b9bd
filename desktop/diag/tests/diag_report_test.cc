/*
 * Compares the hand-assembled report with the JSON library's own dump, then tests the cut at the
 * length limit, the session id filter, the fallback for address-like text and the readable
 * listing. The uncut builder serves as the reference for the limited one: a cut report must equal
 * the full report of the elements that were kept.
 */
#include "desktop/diag/diag_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "testing/log_capture.h"

namespace hv::shell {
namespace {

using nlohmann::json;
using records::DiagEvent;
using records::DiagSample;

// The session id is 22 letters, so the limited builder keeps it, and both builders give the same
// text for the same elements.
DiagReportInput input() { return {"AbCdEfGhIjKlMnOpQrStUv", "0.4.12", "win", "host", {"wireguard", "wifi", true}}; }

DiagSample report_sample(uint64_t t) {
  DiagSample s;
  s.t = t;
  s.rtt_avg_ms = 40;
  s.path = std::string(700, 'p');  // about 1 KB each
  return s;
}

// A run of d's is all hex digits but has no colon, so long details do not set off the address
// check.
std::vector<DiagEvent> events(size_t n, size_t detail_len = 100) {
  std::vector<DiagEvent> out;
  for (size_t i = 0; i < n; ++i) out.push_back({1000 + i, "kind", std::string(detail_len, 'd')});
  return out;
}

TEST(DiagReportTest, IsTheCompactDumpWithSortedKeys) {
  std::vector<DiagSample> samples = {report_sample(1), report_sample(2)};
  const std::vector<DiagEvent> evs = {{5, "error", "bad \"quote\""}};
  DiagReportInput in = input();
  in.version = "0.4.12-with-a-long-suffix";
  const std::string text = diag_build_report(in, samples, evs);

  json want = json::object();
  want["sid"] = *in.sid;
  // The version is cut to 16 characters: "0.4.12" is 6, and "-with-a-lo" adds 10.
  want["app"] = "0.4.12-with-a-lo";
  want["platform"] = "win";
  want["role"] = "host";
  want["net"] = {{"vpn", true}, {"vpn_kind", "wireguard"}, {"link", "wifi"}};
  want["samples"] = {records::diag_sample_serialize(samples[0]), records::diag_sample_serialize(samples[1])};
  // One element in braces is a copy, not an array, under clang.
  want["events"] = json::array({records::diag_event_serialize(evs[0])});
  // The library keeps object keys sorted, so the order of the assignments above does not matter.
  EXPECT_EQ(text, want.dump());
  EXPECT_TRUE(text.starts_with("{\"app\":\"0.4.12-with-a-lo\",\"events\":["));

  in.sid.reset();
  // With no elements both arrays are still written, and the missing id is a bare null, not a
  // quoted string.
  EXPECT_TRUE(diag_build_report(in, {}, {}).ends_with("\"samples\":[],\"sid\":null}"));
}

TEST(DiagReportTest, CutKeepsTheNewestSamplesThatFitThenTheNewestEvents) {
  std::vector<DiagSample> samples;
  for (uint64_t t = 1; t <= 200; ++t) samples.push_back(report_sample(t));
  const std::vector<DiagEvent> evs = events(20);
  // Makes the full report long enough that samples have to go. The check with num_samples + 1
  // below needs this too, since it asks the span for one sample more than was kept.
  ASSERT_GT(diag_build_report(input(), samples, evs).size(), 200'000u);

  const DiagReport r = diag_build_report_limited(input(), samples, evs);
  ASSERT_LE(r.text.size(), kDiagReportMaxLen);
  EXPECT_EQ(r.num_events, 20u);
  ASSERT_GT(r.num_samples, 0u);
  const std::span<const DiagSample> all(samples);
  // Equality with the full report of the last samples shows that the kept ones are the newest, in
  // their old order, and that the reported count matches the text.
  EXPECT_EQ(r.text, diag_build_report(input(), all.last(r.num_samples), evs));
  // One more sample would not have fitted.
  EXPECT_GT(diag_build_report(input(), all.last(r.num_samples + 1), evs).size(), kDiagReportMaxLen);

  // Events alone too long: all samples go, then the oldest events.
  const std::vector<DiagEvent> many = events(1000);
  const DiagReport e = diag_build_report_limited(input(), samples, many);
  EXPECT_EQ(e.num_samples, 0u);
  ASSERT_GT(e.num_events, 0u);
  EXPECT_LE(e.text.size(), kDiagReportMaxLen);
  // The events that remain must be the end of the list; nothing of the samples is left but an
  // empty array.
  EXPECT_EQ(e.text, diag_build_report(input(), {}, std::span<const DiagEvent>(many).last(e.num_events)));
}

TEST(DiagReportTest, ExactlyTheLimitPasses) {
  std::vector<DiagEvent> evs = {{1, "k", ""}};
  const size_t base = diag_build_report(input(), {}, evs).size();
  // The letter a needs no escaping, so each one adds one byte and the report comes out at exactly
  // the limit. A report of that length is kept whole.
  evs[0].detail.assign(kDiagReportMaxLen - base, 'a');
  DiagReport r = diag_build_report_limited(input(), {}, evs);
  EXPECT_EQ(r.text.size(), kDiagReportMaxLen);
  EXPECT_EQ(r.num_events, 1u);
  // One byte more, and the sole event is dropped.
  evs[0].detail += 'a';
  r = diag_build_report_limited(input(), {}, evs);
  EXPECT_EQ(r.num_events, 0u);
}

TEST(DiagReportTest, OnlyPlainShortSessionIdsAreReported) {
  const struct { std::string sid; bool kept; } kCases[] = {
      {std::string(64, 'a'), true},
      {"a-b_C9", true},
      {std::string(65, 'a'), false},
      {"abc.def", false},
      {"", true},
  };
  // An empty id is reported as an empty string, not null, so it counts as kept. The cases of 64
  // and 65 letters lie on either side of the length limit.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sid);
    DiagReportInput in = input();
    in.sid = c.sid;
    const json j = json::parse(diag_build_report_limited(in, {}, {}).text);
    EXPECT_EQ(j["sid"].is_null(), !c.kept);
  }
}

TEST(DiagReportTest, AddressLikeReportIsSentAsNumbersOnly) {
  testing::LogCapture capture;
  // The deleter does nothing because the capture lives on the stack and must not be freed by the
  // shared pointer.
  auto sink = std::shared_ptr<testing::LogCapture>(&capture, [](auto*) {});
  log_set_sink(sink);
  DiagSample s = report_sample(1);
  s.host.emplace();
  // This text reaches the finished report unscrubbed and sets off the fallback, although the event
  // itself is harmless.
  s.host->encoder = "enc 10.0.0.1";
  s.host->mode = "text";
  s.host->rc_state = "steady";
  s.host->cap_w = 1920;
  const std::vector<DiagSample> samples = {s, report_sample(2)};
  const std::vector<DiagEvent> evs = {{7, "error", "something"}};
  const DiagReport r = diag_build_report_limited(input(), samples, evs);
  // Takes the sink away before the capture goes out of scope, so no later log line reaches a dead
  // object.
  log_set_sink(nullptr);

  const json j = json::parse(r.text);
  // Detail, encoder and mode are emptied but their keys stay, while the kind, rc_state and the
  // numbers come through unchanged.
  EXPECT_EQ(j["events"][0]["detail"], "");
  EXPECT_EQ(j["events"][0]["kind"], "error");
  EXPECT_EQ(j["samples"][0]["host"]["encoder"], "");
  EXPECT_EQ(j["samples"][0]["host"]["mode"], "");
  EXPECT_EQ(j["samples"][0]["host"]["rc_state"], "steady");
  EXPECT_EQ(j["samples"][0]["host"]["cap_w"], 1920);
  // The fallback blanks fields without dropping elements, so both samples still count.
  EXPECT_EQ(r.num_samples, 2u);
  EXPECT_EQ(capture.count("hv_engine::diag", "diag: address-like text found, sending numbers only"), 1u);
}

TEST(DiagReportTest, RecentTextLines) {
  // Times are shown relative to the last sample at 1,003,900: this one is 3900 ms earlier and
  // shows -3, the viewer sample 1400 ms and -1, the event 2900 ms and -2.
  DiagSample host = report_sample(1'000'000);
  host.rtt_min_ms = 10, host.rtt_avg_ms = 20, host.rtt_max_ms = 30, host.jitter_ms = 4;
  host.up_video_kbps = 900, host.up_audio_kbps = 64, host.up_voice_kbps = 32, host.up_control_kbps = 2;
  host.down_video_kbps = 1, host.down_audio_kbps = 2, host.down_voice_kbps = 3, host.down_control_kbps = 4;
  host.backlog_age_ms = 12;
  host.cpu_pct = 7.6;
  // The values exercise rounding: 29.6 shows as 30, 9.04 as 9.0, and 4.25, an exact tie in binary,
  // as 4.2.
  host.host = records::VideoSendStats{.cap_w = 1920, .cap_h = 1080, .send_w = 1280, .send_h = 720, .scale = 2,
                                      .fps_plan = 30, .fps_sent = 29.6, .video_kbps_target = 2500,
                                      .encoder = "OpenH264", .encoder_hw = false, .enc_ms_avg = 4.25,
                                      .enc_ms_max = 9.04, .mode = "motion", .rc_state = "steady",
                                      .congested_events = 1, .frames_skipped = 2};
  DiagSample viewer = report_sample(1'002'500);
  viewer.viewer = records::VideoRecvStats{.rx_w = 1280, .rx_h = 720, .fps_received = 30, .fps_decoded = 29,
                                          .decode_ms = 3.14, .late_ms = 5, .frames_lost = 1, .fps_rendered = 28};
  // Has neither host nor viewer figures, so its screen column is a dash.
  DiagSample plain = report_sample(1'003'900);
  const std::vector<DiagSample> samples = {host, viewer, plain};
  const std::vector<DiagEvent> evs = {{1'001'000, "net_change", "link wifi vpn false "}};

  EXPECT_EQ(diag_recent_text(samples, evs, {"wireguard", "ethernet", true}),
            "network: link ethernet, vpn yes (wireguard)\n"
            "last 60 s (t, rtt min/avg/max ms, jitter, up/down kbit/s video+audio+voice+ctl, backlog ms, cpu %, screen):\n"
            "  -3 s  rtt 10/20/30 j4  up 900+64+32+2  down 1+2+3+4  q12  cpu 8  send 1280x720 of 1920x1080 /2 30/30 "
            "fps 2500 kbit/s OpenH264 sw enc 4.2/9.0 ms motion steady cong+1 skip+2\n"
            "  -1 s  rtt 0/40/0 j0  up 0+0+0+0  down 0+0+0+0  q0  cpu 0  rx 1280x720 30 fps in, 29 decoded (3.1 ms), "
            "28 drawn, late 5 ms, lost 1\n"
            "   0 s  rtt 0/40/0 j0  up 0+0+0+0  down 0+0+0+0  q0  cpu 0  -\n"
            "event   -2 s  net_change link wifi vpn false \n");

  // Without samples, times count from 0, so 12,345 ms shows as 12 s.
  const std::vector<DiagEvent> one = {{12'345, "k", "d"}};
  const std::string empty = diag_recent_text({}, one, {});
  EXPECT_EQ(empty,
            "network: link unknown, vpn no\n"
            "last 60 s (t, rtt min/avg/max ms, jitter, up/down kbit/s video+audio+voice+ctl, backlog ms, cpu %, screen):\n"
            "event   12 s  k d\n");
  // The distance between the first two line breaks is the heading's 107 characters plus one.
  EXPECT_EQ(empty.find('\n', empty.find('\n') + 1) - empty.find('\n'), 108u);
}

}  // namespace
}  // namespace hv::shell
