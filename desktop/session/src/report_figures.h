// The figures the status report reads from the session's media and audio
// parts, one small accessor each. Each takes its owner's lock itself; the
// ones that take a RoomState run with the room-state lock held. A part the
// session runs without gives the neutral value (no encoder, no voice sender,
// no DAW link, no sound share).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/session/rate/diag_samples.h"
#include "desktop/session/rate/status_report_run.h"
#include "desktop/session/rate/status_texts.h"
#include "desktop/session/rate/voice_stats.h"
#include "desktop/session/ui_state.h"

namespace hv::session {

class Session;
struct RoomState;

// The screen sender's figures.
struct ScreenSendFigures {
  uint32_t cap_w = 0, cap_h = 0;    // last captured picture, 0 before one
  uint32_t sent_w = 0, sent_h = 0;  // last picture sent
  uint32_t last_scale = 1;
  uint64_t pictures_sent = 0, pictures_sharpened = 0, frames_skipped = 0;
  bool recorder_tap = false;
};
ScreenSendFigures report_screen_send_figures(Session& s);

struct EncoderReportFigures {
  std::string name;  // empty before an encoder runs
  double enc_ms_sum = 0, enc_ms_max = 0;
  uint32_t enc_count = 0;
};
EncoderReportFigures report_encoder_figures(Session& s);
// Resets the encode-time statistics once a diagnostics sample took them.
void report_encoder_times_reset(Session& s);

// Under the voice receive lock.
std::vector<VoiceStatsRow> report_voice_rows(Session& s);
uint64_t report_voice_out_queue_ms(Session& s);
// The DAW link's status; `present` false without a DAW link.
DawFigures report_daw_figures(Session& s);
// The last view statistics of the interface, with their age.
std::optional<ViewStatsCopy> report_view_stats(Session& s, Clock::TimePoint now);

// The receive counters of the media plane in the room state: copied into the
// report's room figures, and back once the report pruned and reset them.
void report_receive_read(const RoomState& room, ReportRoom& out);
void report_receive_write(RoomState& room, const ReportRoom& in);

// The crop of the shared picture that covers what every viewer shows (a
// view of none is the whole picture); none for the whole picture.
std::optional<Crop> report_view_crop_region(uint64_t w, uint64_t h, const std::vector<std::optional<ViewArea>>& views,
                                            const std::optional<Crop>& current);

// Under the voice send lock: tunes the voice encoder's loss protection;
// returns the sender's loss percent after it.
int32_t report_voice_adapt_loss(Session& s, std::optional<uint32_t> loss_percent);
// Under the voice receive lock: the host's receiver gets `hint`, every other none.
void report_voice_delay_hints(Session& s, uint32_t host, std::optional<double> hint);

// The running sound share's status (none without one) and the room's shared sounds.
std::optional<MySound> report_my_sound(Session& s);
std::vector<RoomSound> report_room_sounds(Session& s);

// Voice frame totals over every receiver, for the quality summary.
struct VoiceTotals {
  uint64_t received = 0;  // decoded from their own packets
  uint64_t missing = 0;   // recovered, concealed or missing
};
VoiceTotals report_voice_totals(Session& s);

}  // namespace hv::session
