/*
 * Pins the JSON text and values that the diagnostic records serialize to. Records are filled field
 * by field, serialized, and compared either as a whole compact string or member by member. The
 * whole-string checks fix the full set of keys, so a new or renamed field breaks them; keys come
 * out in alphabetical order, not in declaration order. Between them the cases separate members
 * that are left out when unset from members written as null.
 */
#include "desktop/records/diag_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::records {
namespace {

TEST(DiagRecordsTest, BareSampleLeavesOutConditionalMembers) {
  DiagSample s;
  // The largest 64-bit value shows that t is written as an unsigned integer; a detour through
  // double would round it.
  s.t = 18446744073709551615ull;
  s.rtt_avg_ms = 20;
  s.voice_jb_ms = 60;
  // NaN has no JSON form, so the member appears as null instead of being left out like path or
  // quic.
  s.cpu_pct = std::nan("");
  EXPECT_EQ(json_compact(diag_sample_serialize(s)),
            R"({"backlog_age_ms":0,"cpu_pct":null,"down_audio_kbps":0,"down_control_kbps":0,"down_video_kbps":0,)"
            R"("down_voice_kbps":0,"jitter_ms":0,"rtt_avg_ms":20,"rtt_max_ms":0,"rtt_min_ms":0,"rtt_n":0,)"
            R"("t":18446744073709551615,"up_audio_kbps":0,"up_control_kbps":0,"up_video_kbps":0,)"
            R"("up_voice_kbps":0,"voice_jb_ms":60})");
}

TEST(DiagRecordsTest, FullSampleNestsRecords) {
  DiagSample s;
  // Above 2^32, so a cut to 32 bits would show.
  s.kernel_queued_bytes = 5'000'000'000ull;
  s.path = "quic";
  // The loss values not set here stay in the output as null, while unset counters such as resent
  // are written as 0.
  s.quic = PathStats{.rtt_ms = 30, .down_loss_pm = 4, .nack_tx = 1};
  s.host = VideoSendStats{};
  s.viewer = VideoRecvStats{};
  s.voice_underruns = 1;
  s.voice_late = 2;
  s.voice_plc = 3;
  s.audio = AudioJbStats{80, 1, 2, 3};
  s.cpu_pct = 12.5;
  const auto j = diag_sample_serialize(s);
  EXPECT_EQ(j["kernel_queued_bytes"], 5'000'000'000ull);
  EXPECT_EQ(j["path"], "quic");
  EXPECT_EQ(j["cpu_pct"], 12.5);
  EXPECT_EQ(j["voice_underruns"], 1);
  EXPECT_EQ(j["voice_late"], 2);
  EXPECT_EQ(j["voice_plc"], 3);
  EXPECT_EQ(json_compact(j["audio"]), R"({"jb_ms":80,"late":2,"plc":3,"underruns":1})");
  EXPECT_EQ(json_compact(j["quic"]),
            R"({"down_loss_pm":4,"fallbacks":0,"fec_perc":0,"key_tx":0,"nack_rx":0,"nack_tx":1,)"
            R"("own_loss_pm":null,"resent":0,"room_loss_pm":null,"rtt_ms":30,"up_loss_pm":null})");
  EXPECT_TRUE(j["host"].is_object());
  EXPECT_TRUE(j["viewer"].is_object());
}

TEST(DiagRecordsTest, SendStats) {
  VideoSendStats s;
  s.encoder = "openh264";
  // Infinity becomes null, just as NaN does.
  s.fps_plan = std::numeric_limits<double>::infinity();
  // 2^40 is 1099511627776, written in full below.
  s.fec_parity_sent = 1ull << 40;
  EXPECT_EQ(json_compact(video_send_stats_serialize(s)),
            R"({"bpp_plan":0.0,"cap_h":0,"cap_w":0,"congested_events":0,"enc_ms_avg":0.0,"enc_ms_max":0.0,)"
            R"("encoder":"openh264","encoder_hw":false,"fec_loss_pm":0,"fec_on":false,"fec_parity_sent":1099511627776,)"
            R"("fec_perc":0.0,"fps_plan":null,"fps_sent":0.0,"frames_skipped":0,"mode":"","pace_kbps":0,)"
            R"("rc_state":"","scale":0,"send_h":0,"send_w":0,"video_kbps_target":0})");
  // The empty list was absent from the string above; the member appears once there is an entry.
  s.rate_changes = {"up", "down"};
  EXPECT_EQ(json_compact(video_send_stats_serialize(s)["rate_changes"]), R"(["up","down"])");
}

TEST(DiagRecordsTest, RecvStats) {
  VideoRecvStats s;
  EXPECT_EQ(json_compact(video_recv_stats_serialize(s)),
            R"({"decode_ms":0.0,"fec_active":false,"fps_decoded":0.0,"fps_received":0.0,"fps_rendered":0.0,)"
            R"("frames_dropped":0,"frames_fec":0,"frames_lost":0,"frames_nack":0,"late_ms":0,"rx_h":0,"rx_w":0})");
  // The c2p members are missing from the string above and show up once set, a NaN among them as
  // null.
  s.c2p_ms_p50 = 40.5;
  s.c2p_ms_p90 = std::nan("");
  s.c2p_host_ms_p50 = 10;
  s.c2p_n = 3;
  const auto j = video_recv_stats_serialize(s);
  EXPECT_EQ(j["c2p_ms_p50"], 40.5);
  EXPECT_TRUE(j["c2p_ms_p90"].is_null());
  EXPECT_EQ(j["c2p_host_ms_p50"], 10.0);
  EXPECT_EQ(j["c2p_n"], 3);
}

TEST(DiagRecordsTest, Event) {
  EXPECT_EQ(json_compact(diag_event_serialize({17, "move", "to eu-2"})),
            R"({"detail":"to eu-2","kind":"move","t":17})");
}

}  // namespace
}  // namespace hv::records
