// The neutral figures of the parts a session runs without: no screen
// sender, encoder, voice, DAW link, sound share or media receive counters.
#include "desktop/session/src/report_figures.h"

#include "desktop/session/src/session_impl.h"

namespace hv::session {

std::vector<VoiceStatsRow> report_voice_rows(Session&) { return {}; }
uint64_t report_voice_out_queue_ms(Session&) { return 0; }
DawFigures report_daw_figures(Session&) { return {}; }
std::optional<ViewStatsCopy> report_view_stats(Session&, Clock::TimePoint) { return std::nullopt; }
void report_receive_read(const RoomState&, ReportRoom&) {}
void report_receive_write(RoomState&, const ReportRoom&) {}
int32_t report_voice_adapt_loss(Session&, std::optional<uint32_t>) { return 0; }
void report_voice_delay_hints(Session&, uint32_t, std::optional<double>) {}
std::optional<MySound> report_my_sound(Session&) { return std::nullopt; }
std::vector<RoomSound> report_room_sounds(Session&) { return {}; }
VoiceTotals report_voice_totals(Session&) { return {}; }

}  // namespace hv::session
