/*
 * Checks the figures taken from voice receivers: the buffered span measured with wrapping sequence
 * numbers, then the rows and the level map built from a whole table. Receivers are filled
 * directly, with no audio or network behind them.
 */
#include "desktop/session/rate/voice_stats.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

// Each put is expected to succeed, so a packet the buffer refuses fails the test here and not as a
// puzzling span later. The payload bytes play no part in the span.
audio::VoiceReceiver receiver_with(std::optional<uint32_t> next_seq, std::vector<uint32_t> seqs) {
  audio::VoiceReceiver r;
  r.next_seq = next_seq;
  const uint8_t payload[3] = {1, 2, 3};
  for (uint32_t s : seqs) EXPECT_TRUE(r.packets.put(s, ByteSpan(payload, 3), 0));
  return r;
}

// The span is (distance to the furthest packet + 1) x 20 ms. From 10 to 14 the distance is 4,
// giving 100 even though 12 and 13 are missing. From 0xFFFFFFFE to 1 it wraps to 3, giving 80.
TEST(VoiceStatsTest, BufferedSpanByWrappingDistance) {
  const struct {
    const char* name;
    std::optional<uint32_t> next;
    std::vector<uint32_t> seqs;
    double want;
  } kCases[] = {
      {"nothing to play next", std::nullopt, {5, 6}, 0},
      {"empty", 10, {}, 0},
      {"next frame only", 10, {10}, 20},
      {"gap counts up to the furthest", 10, {11, 14}, 100},
      {"across the wrap", 0xFFFFFFFEu, {0xFFFFFFFEu, 1}, 80},
      {"behind is not buffered", 10, {9}, 0},
      {"2^31 - 2 ahead still counts", 0, {0x7FFFFFFEu}, (double(0x7FFFFFFEu) + 1) * 20},
      {"2^31 - 1 ahead counts as behind", 0, {0x7FFFFFFFu}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(voice_buffered_ms(receiver_with(c.next, c.seqs)), c.want);
  }
}

TEST(VoiceStatsTest, RowsAscendWithJitterAndLevels) {
  audio::VoiceReceiveTable table;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto a = std::make_unique<audio::VoiceReceiver>();
  a->level = 0.4f;
  a->target_ms = 80;
  a->decoded = 50;
  a->concealed = 2;
  // Jitter is the newest value minus the lowest in the window: 41.5 - 25.0 = 16.5.
  a->arrival_window = {{t0, 30.0}, {t0 + 20ms, 25.0}, {t0 + 40ms, 41.5}};
  auto b = std::make_unique<audio::VoiceReceiver>();
  b->arrival_window = {{t0, 30.0}, {t0 + 20ms, 20.0}};  // newest is the lowest: no jitter
  // Inserted out of order, with an id above 2^31, so the rows come out right only if ids sort as
  // unsigned numbers.
  table.receivers.emplace(0xF0000000u, std::move(b));
  table.receivers.emplace(7, std::move(a));
  table.receivers.emplace(9, std::make_unique<audio::VoiceReceiver>());
  const auto rows = voice_stats_rows(table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].peer, 7u);
  EXPECT_EQ(rows[0].decoded, 50u);
  EXPECT_EQ(rows[0].concealed, 2u);
  EXPECT_DOUBLE_EQ(rows[0].jitter_ms, 16.5);
  EXPECT_EQ(rows[1].peer, 9u);
  EXPECT_EQ(rows[1].jitter_ms, 0.0);
  EXPECT_EQ(rows[2].peer, 0xF0000000u);
  EXPECT_EQ(rows[2].jitter_ms, 0.0);
  const auto levels = voice_levels_map(rows);
  EXPECT_EQ(levels.at(7), 0.4f);
  EXPECT_EQ(levels.size(), 3u);
}

}  // namespace
}  // namespace hv::session
