/*
 * Turns the live voice receivers into plain copied rows, which stay usable after the table's lock
 * is released. voice_stats_rows calls voice_buffered_ms for each receiver, and voice_levels_map
 * needs just the finished rows.
 */
#include "desktop/session/rate/voice_stats.h"

#include <algorithm>
#include <optional>

namespace hv::session {

double voice_buffered_ms(const audio::VoiceReceiver& r) {
  if (!r.next_seq) return 0;
  std::optional<uint32_t> furthest;
  for (size_t i = 0; i < r.packets.size(); ++i) {
    // Unsigned subtraction keeps the distance right across the wrap: 1 - 0xFFFFFFFE is 3. A packet
    // one behind gives 0xFFFFFFFF, which the limit below rejects as late.
    const uint32_t distance = r.packets.at(i).seq - *r.next_seq;  // wrapping
    if (distance <= 0x7FFFFFFEu) furthest = std::max(furthest.value_or(0), distance);
  }
  // The next frame itself has distance 0 and still holds 20 ms, hence the + 1.
  return furthest ? (double(*furthest) + 1.0) * 20.0 : 0.0;
}

std::vector<VoiceStatsRow> voice_stats_rows(const audio::VoiceReceiveTable& table) {
  std::vector<VoiceStatsRow> rows;
  rows.reserve(table.receivers.size());
  for (const auto& [peer, r] : table.receivers) {  // std::map: ascending by id
    VoiceStatsRow row;
    row.peer = peer;
    row.level = r->level;
    row.target_ms = r->target_ms;
    row.transit_ms = r->transit_ms;
    row.decoded = r->decoded;
    row.concealed = r->concealed;
    row.fec_filled = r->fec_filled;
    row.late = r->late;
    row.dropped = r->dropped;
    row.hint_ms = r->hint_ms;
    row.buffered_ms = voice_buffered_ms(*r);
    if (!r->arrival_window.empty()) {
      // Starting from a real entry gives the true minimum; starting from 0 would hide it whenever
      // all values are positive.
      double lowest = r->arrival_window.front().second;
      for (const auto& entry : r->arrival_window) lowest = std::min(lowest, entry.second);
      row.jitter_ms = std::max(r->arrival_window.back().second - lowest, 0.0);
    }
    rows.push_back(row);
  }
  return rows;
}

std::map<uint32_t, float> voice_levels_map(const std::vector<VoiceStatsRow>& rows) {
  std::map<uint32_t, float> levels;
  for (const VoiceStatsRow& row : rows) levels[row.peer] = row.level;
  return levels;
}

}  // namespace hv::session
