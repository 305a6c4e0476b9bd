/*
 * Checks the exact words shown to the member: the link verdict and its level, the DAW note, row
 * and label, and the row lists for the streams and the delay stages. StatusTextInputs are filled
 * by hand from the base that live() returns. Several tests keep changing one object and check
 * after each change, so a later expectation rests on all the assignments before it. Texts are
 * compared whole, so any change of wording, rounding or row order shows up here.
 */
#include "desktop/session/rate/status_texts.h"

#include <gtest/gtest.h>

namespace hv::session {
namespace {

// A round trip of 0 means unknown, and the verdict then carries no delay. The rate of 6000000 lies
// well above the 500000 at which the sharer's verdict changes.
StatusTextInputs live(uint64_t rtt = 0) {
  StatusTextInputs in;
  in.status = "live";
  in.rtt_ms = rtt;
  in.rate = 6000000;
  return in;
}

// A stopped session shows its reason word for word. While reconnecting, the reason picks the text:
// a move to another relay is announced as harmless with level "ok", while the other reason gives
// the general text for a lost connection.
TEST(StatusTextsTest, VerdictByStatus) {
  const struct { const char* status; const char* reason; LinkVerdict want; } kCases[] = {
      {"stopped", "The host ended the session", {"The host ended the session", "down"}},
      {"reconnecting", "moved to another relay", {"Moving to a faster Halvern server - back in a moment", "ok"}},
      {"reconnecting", "no traffic for 4 s", {"Connection lost - reconnecting by itself", "down"}},
      {"connecting", "", {"Connecting to Halvern...", "down"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    StatusTextInputs in = live();
    in.status = c.status;
    in.stop_reason = c.reason;
    EXPECT_EQ(link_verdict(in), c.want);
  }
}

// The round-trip limits are exclusive: 200 ms is still "good" and 201 ms is "ok". Download loss is
// named before upload loss when both figures are present, and high delay outranks loss, as the
// last row shows with 420 ms and 35 per mille.
TEST(StatusTextsTest, LiveVerdictByRoundTripAndLoss) {
  const struct {
    const char* name;
    uint64_t rtt;
    std::optional<uint32_t> up_pm, down_pm;
    LinkVerdict want;
  } kCases[] = {
      {"unknown rtt", 0, {}, {}, {"Excellent", "good"}},
      {"200", 200, {}, {}, {"Excellent (delay 200 ms)", "good"}},
      {"201", 201, {}, {}, {"Good (delay 201 ms)", "ok"}},
      {"401", 401, {}, {}, {"High delay - voice may lag (delay 401 ms)", "poor"}},
      {"upload loss", 100, 35, {}, {"Your upload is losing data - others may hear gaps, a cable helps (delay 100 ms)", "ok"}},
      {"download loss", 100, 10, 30,
       {"Your network is losing data - a cable or a spot closer to the router helps (delay 100 ms)", "ok"}},
      {"loss with high delay", 420, 35, {}, {"High delay - voice may lag (delay 420 ms)", "poor"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusTextInputs in = live(c.rtt);
    in.quic_up = true;
    in.up_loss_pm = c.up_pm;
    in.down_loss_pm = c.down_pm;
    EXPECT_EQ(link_verdict(in), c.want);
  }
  // Loss figures count only while the QUIC path is up.
  StatusTextInputs in = live(100);
  // quic_up is still false here, so even 100 per mille leaves the verdict untouched.
  in.up_loss_pm = 100;
  EXPECT_EQ(link_verdict(in).words, "Excellent (delay 100 ms)");
}

// While sharing, the state of the rate control is named before upload loss: the first three rows
// carry 10 % loss and still get their own texts. The last two rows sit on either side of 500000
// bit/s.
TEST(StatusTextsTest, SharerVerdict) {
  const struct { const char* state; uint32_t rate; LinkVerdict want; } kCases[] = {
      {"paused", 6000000, {"Very slow connection - screen paused for a moment so voice gets through (delay 50 ms)", "poor"}},
      {"congested", 6000000, {"Slow connection - fewer frames per second to keep text sharp (delay 50 ms)", "poor"}},
      {"limited", 499999, {"Limited connection - screen updates a few times per second (delay 50 ms)", "ok"}},
      {"good", 500000, {"Excellent (delay 50 ms)", "good"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.state);
    StatusTextInputs in = live(50);
    in.sharing = true;
    in.rc_state = c.state;
    in.rate = c.rate;
    in.quic_up = true;
    // The "good" row must have no loss figure, or the upload warning would replace the "Excellent"
    // it expects.
    in.up_loss_pm = c.rate == 500000 ? std::nullopt : std::optional<uint32_t>(100);  // 10 % upload loss
    EXPECT_EQ(link_verdict(in), c.want);
  }
}

// Walks through the causes of music gaps from the most general to the most specific, then through
// the cases where gaps are not reported. The fields build on each other: low_delay and the
// download loss of 20 stay set to the end.
TEST(StatusTextsTest, MusicGaps) {
  StatusTextInputs in = live(80);
  in.daw.present = true;
  in.daw.active = true;
  in.daw.daw_audio_copy = true;
  in.daw.host_uid = 9;
  in.daw.loss = 0.05;
  in.quic_up = true;
  in.down_loss_pm = 10;
  EXPECT_EQ(link_verdict(in),
            (LinkVerdict{"Music has gaps - the connection is unsteady, pause big downloads and video streams (delay 80 ms)",
                         "poor"}));
  // Going from 10 to 20 per mille moves the blame from the connection in general to the member's
  // own network.
  in.down_loss_pm = 20;
  EXPECT_EQ(link_verdict(in).words,
            "Music has gaps - your network is losing data, a cable or a spot closer to the router helps (delay 80 ms)");
  // The setting is named first even though the network loss is still present, since the member can
  // change it directly.
  in.low_delay = true;
  EXPECT_EQ(link_verdict(in).words, "Music has gaps - turn off Shorter delay in Settings (delay 80 ms)");
  // The DAW sender never hears gaps in its own stream, nor does a plug-in that plays it.
  in.own_uid = 9;
  EXPECT_EQ(link_verdict(in).words, "Excellent (delay 80 ms)");
  in.own_uid = 1;
  in.daw.plugin_fresh = true;
  EXPECT_EQ(link_verdict(in).words, "Excellent (delay 80 ms)");
  in.daw.plugin_fresh = false;
  // A music loss of 0.029 is too small to count as gaps, and the download loss of 20 per mille
  // still set from above is too small to spoil the verdict by itself.
  in.daw.loss = 0.029;
  EXPECT_EQ(link_verdict(in).level, "good");
}

// A daw_uid of 0 means nobody is sending. The note speaks up when audio is missing or comes from
// someone other than the room's host, and stays empty when the host sends it. The first row
// matches the second except for `welcomed`, so that flag alone silences the note.
TEST(StatusTextsTest, DawNote) {
  const struct {
    const char* name;
    bool welcomed, i_am_host;
    int64_t daw_uid, own_uid, room_host_uid;
    std::string daw_name;
    const char* want;
  } kCases[] = {
      {"not welcomed", false, true, 0, 1, 1, "", ""},
      {"host not sending", true, true, 0, 1, 1, "",
       "Your DAW audio isn't going out yet: put Halvern Session on your master track and set it to Send."},
      {"host sending", true, true, 1, 1, 1, "", ""},
      {"other sender", true, false, 5, 2, 1, "Bo", "DAW audio comes from Bo, the screen from Ann."},
      {"other sender, no name", true, false, 5, 2, 1, "", "DAW audio comes from someone else, the screen from Ann."},
      {"nobody sending", true, false, 0, 2, 1, "", "No DAW audio yet: Ann's plugin isn't sending."},
      {"host sends", true, false, 1, 2, 1, "Ann", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusTextInputs in = live();
    in.daw.present = true;
    in.daw.welcomed = c.welcomed;
    in.daw.host_uid = c.daw_uid;
    in.daw.host_name = c.daw_name;
    in.i_am_host = c.i_am_host;
    in.own_uid = c.own_uid;
    in.room_host_uid = c.room_host_uid;
    in.host_name = "Ann";
    EXPECT_EQ(daw_note_text(in), c.want);
  }
  // With the DAW figures left at their defaults, even a host gets no note.
  StatusTextInputs none = live();
  none.i_am_host = true;
  EXPECT_EQ(daw_note_text(none), "");
}

TEST(StatusTextsTest, DawRow) {
  StatusTextInputs in = live();
  EXPECT_EQ(daw_row_text(in), "Not received in the app");
  in.daw.present = true;
  EXPECT_EQ(daw_row_text(in), "Off in the app");
  in.daw.daw_audio_copy = true;
  EXPECT_EQ(daw_row_text(in), "Nobody is sending DAW audio");
  in.daw.host_uid = 4;
  EXPECT_EQ(daw_row_text(in), "Waiting for audio");
  in.daw.active = true;
  in.daw.avg_depth_ms = 61.6;
  in.daw.loss = 0.0125;
  in.daw.kbps = 255.4;
  EXPECT_EQ(daw_row_text(in), "Audio from the host, buffer 62 ms, 1.2% repaired, 255 kbit/s");
  in.daw.playout_codec = "Opus 256k";
  in.daw.host_name = "Ann";
  EXPECT_EQ(daw_row_text(in), "Opus 256k from Ann, buffer 62 ms, 1.2% repaired, 255 kbit/s");
  // Being the sender replaces the figures, and a fresh plug-in in turn outranks being the sender,
  // so the order of these last two steps matters.
  in.own_uid = 4;
  EXPECT_EQ(daw_row_text(in), "You are sending it from your DAW");
  in.daw.plugin_fresh = true;
  EXPECT_EQ(daw_row_text(in), "Playing in your Halvern plugin (the app stays quiet to avoid double sound)");
}

// The label is trimmed first, and a blank one leaves just "DAW master". A label that starts like a
// codec name goes in brackets after it; another one stands alone. The match on "Opus" is
// case-sensitive, so "opus 256 kbit/s" passes through as it is.
TEST(StatusTextsTest, PlayingLabel) {
  const struct { int64_t uid; const char* label; const char* want; } kCases[] = {
      {0, "Opus", ""},
      {3, "  ", "DAW master"},
      {3, " Opus 256 kbit/s ", "DAW master (Opus 256 kbit/s)"},
      {3, "opus 256 kbit/s", "opus 256 kbit/s"},
      {3, "lossless 48k", "DAW master (lossless 48k)"},
      {3, "PCM", "DAW master (PCM)"},
      {3, "Master bus", "Master bus"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    DawFigures daw;
    daw.host_uid = c.uid;
    daw.codec_label = c.label;
    EXPECT_EQ(playing_text(daw), c.want);
  }
}

// The fixed figures come back in the stage rows as buffer 80, sync floor 12 (from 12.4) and jitter
// 4 (from 3.6).
VoiceStatsRow voice(uint32_t peer, float level, double target, uint64_t decoded, uint64_t concealed) {
  VoiceStatsRow r;
  r.peer = peer;
  r.level = level;
  r.target_ms = target;
  r.decoded = decoded;
  r.concealed = concealed;
  r.buffered_ms = 80;
  r.hint_ms = 12.4;
  r.jitter_ms = 3.6;
  return r;
}

TEST(StatusTextsTest, StreamRowsOfAViewer) {
  StatusTextInputs in = live();
  in.screen_on = true;
  in.rx_frames = 321;
  in.av_offset_ms = -12.4;
  // Peers 1 and 3 have a level above 0, hence "2 talking". The buffer is the largest target of all
  // three, the silent peer 2's 120.9 cut to 120. Repaired is 5 concealed out of 95 decoded plus 5
  // concealed, so 5.0%.
  in.voice_rows = {voice(1, 0.2f, 99.7, 90, 5), voice(2, 0.0f, 120.9, 5, 0), voice(3, 0.5f, 60, 0, 0)};
  in.frames_restored = 4;
  in.frames_resent = 2;
  in.frames_lost = 1;
  in.clicks = {.p50_ms = 82.4, .p90_ms = 140.6, .host_p50_ms = 30.5, .count = 7};
  in.num_cameras = 2;
  const std::vector<StatusRow> want = {
      {"DAW audio", "Not received in the app"},
      {"Voice", "2 talking, buffer 120 ms, 5.0% repaired"},
      {"Screen", "Receiving, 321 frames, in sync with voice within 12 ms"},
      {"Picture repair", "4 frames restored by parity, 2 resent, 1 lost (no parity from this host or relay)"},
      {"Click to picture", "82 ms typical, 141 ms slow (30 ms of it on the host; last 7 clicks)"},
      {"Cameras", "2 on (lowest priority)"},
  };
  EXPECT_EQ(stream_rows(in), want);

  // Recent parity removes the bracketed remark, a click count of 0 drops its whole row, and a DAW
  // delay with a source replaces the voice sync text on the screen row.
  in.parity_seen_recently = true;
  in.daw.source = "plugin";
  in.daw.delay_ms = 150;
  in.clicks = {};
  in.voice_rows.clear();
  in.num_cameras = 0;
  const std::vector<StatusRow> want2 = {
      {"DAW audio", "Not received in the app"},
      {"Voice", "Nobody talking"},
      {"Screen", "Receiving, 321 frames, held 150 ms to match the DAW audio"},
      {"Picture repair", "4 frames restored by parity, 2 resent, 1 lost"},
      {"Cameras", "None on"},
  };
  EXPECT_EQ(stream_rows(in), want2);
}

TEST(StatusTextsTest, StreamRowsOfASharer) {
  StatusTextInputs in = live();
  in.sharing = true;
  in.screen_on = true;
  in.i_am_host = true;
  in.rate = 4500000;
  in.fps_plan = 19.7f;
  in.rc_state = "congested";
  in.parity_on = true;
  in.parity_extra = 0.254;
  in.loss_estimate = 0.0125;
  in.parity_pieces = 77;
  auto rows = stream_rows(in);
  // ASSERT stops the test here if a row is missing, because the lines below index into the list.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].second, "Up to 4500 kbit/s at up to 20 fps (congested)");
  EXPECT_EQ(rows[3], (StatusRow{"Picture protection", "Parity on: 25% extra for loss up to 1.2%, 77 parity pieces sent"}));
  in.parity_on = false;
  EXPECT_EQ(stream_rows(in)[3].second, "Parity off (no viewer takes it, or the picture goes over the WebSocket)");
  // Both flags have to go: the screen row names nobody only when the member neither shares nor
  // receives a picture.
  in.sharing = false;
  in.screen_on = false;
  EXPECT_EQ(stream_rows(in)[2].second, "Nobody sharing");
}

// Half of 45 ms is cut to 22, and 23456 us to 23 ms. Voice 7 is listed although its level is 0,
// since the stages describe buffers and not who talks. The DAW total of 102 is the figure passed
// in, not the sum of the printed 60 + 10 + 12.
TEST(StatusTextsTest, StageRowsAndLatencyLine) {
  StatusTextInputs in = live(45);
  in.screen_on = true;
  in.best_transit_us = 23456;
  in.voice_rows = {voice(7, 0, 100, 0, 0)};
  in.daw.present = true;
  in.daw.active = true;
  in.daw.avg_depth_ms = 60;
  in.daw.target_ms = 80;
  in.daw.max_gap_ms = 25;
  in.daw.ring_ms = 10;
  in.daw.device_latency_ms = 12;
  in.daw.total_delay_ms = 102;
  in.daw.delay_ms = 130;
  in.daw.source = "app";
  in.voice_out_queue_ms = 40;
  const std::vector<StatusRow> want = {
      {"Network round trip", "45 ms (one way ~22 ms)"},
      {"Voice 7", "buffer 80 ms (target 100, sync floor 12), jitter 4 ms"},
      {"DAW audio", "buffer 60 ms (target 80, gap peak 25) + decoded 10 + device 12 = 102 ms after arrival"},
      {"Screen", "best transit 23 ms, held 130 ms for sync (app)"},
      {"Voice output queue", "40 ms"},
  };
  const auto stages = stage_rows(in);
  // The log line takes whatever rows it is given and joins them in that order, so a caller can log
  // a selection.
  EXPECT_EQ(stages, want);
  EXPECT_EQ(latency_log_line({want[0], want[4]}),
            "latency: Network round trip: 45 ms (one way ~22 ms) | Voice output queue: 40 ms");

  in.best_transit_us = ~0ull;  // never measured: shown as 10 s
  EXPECT_EQ(stage_rows(in)[3].second, "best transit 10000 ms, held 130 ms for sync (app)");
}

}  // namespace
}  // namespace hv::session
