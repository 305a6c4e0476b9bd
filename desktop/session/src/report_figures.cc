// The neutral figures of the parts a session runs without: no screen
// sender, encoder, voice, DAW link or sound share.
#include "desktop/session/src/report_figures.h"

#include "desktop/session/src/session_impl.h"

namespace hv::session {

ScreenSendFigures report_screen_send_figures(Session&) { return {}; }
EncoderFigures report_encoder_figures(Session&) { return {}; }
void report_encoder_times_reset(Session&) {}
std::vector<VoiceStatsRow> report_voice_rows(Session&) { return {}; }
uint64_t report_voice_out_queue_ms(Session&) { return 0; }
DawFigures report_daw_figures(Session&) { return {}; }
std::optional<Crop> report_view_crop_region(uint64_t, uint64_t, const std::vector<ViewArea>&,
                                            const std::optional<Crop>&) {
  return std::nullopt;
}
int32_t report_voice_adapt_loss(Session&, std::optional<uint32_t>) { return 0; }
void report_voice_delay_hints(Session&, uint32_t, std::optional<double>) {}
std::optional<MySound> report_my_sound(Session&) { return std::nullopt; }
std::vector<RoomSound> report_room_sounds(Session&) { return {}; }
VoiceTotals report_voice_totals(Session&) { return {}; }

}  // namespace hv::session
