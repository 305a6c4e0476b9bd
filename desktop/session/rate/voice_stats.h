// Rows of the voice receive table for the status report, the quality
// summary and the published state. The caller holds the table's lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "desktop/audio/voice_receive.h"

namespace hv::session {

struct VoiceStatsRow {
  uint32_t peer = 0;
  float level = 0;
  double target_ms = 0;
  double transit_ms = 0;
  uint64_t decoded = 0;
  uint64_t concealed = 0;
  uint64_t fec_filled = 0;
  uint64_t late = 0;
  uint64_t dropped = 0;
  double hint_ms = 0;
  double buffered_ms = 0;
  double jitter_ms = 0;
  bool operator==(const VoiceStatsRow&) const = default;
};

// Milliseconds of voice buffered ahead of the next frame to play: 20 ms per
// frame up to the furthest one that is ahead (by wrapping distance); 0 with
// nothing to play next or nothing ahead.
double voice_buffered_ms(const audio::VoiceReceiver& r);

// One row per receiver, ascending by sender id.
std::vector<VoiceStatsRow> voice_stats_rows(const audio::VoiceReceiveTable& table);

// Sender id to level, from the rows.
std::map<uint32_t, float> voice_levels_map(const std::vector<VoiceStatsRow>& rows);

}  // namespace hv::session
