// Rebuilt screen pictures from the reassembler to the frame sink.
#include "desktop/session/src/picture_release.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/records/feedback.h"
#include "desktop/records/picture/picture_records.h"
#include "desktop/relay/quic_path.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/video/sei.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr auto kArrivalWindow = 10s;
// A power of two is exact as a double and lies well inside the 64-bit range, so the clamp in
// picture_due_us compares exactly.
constexpr uint64_t kMaxDueUs = uint64_t{1} << 62;

using video::sei_id;
using video::sei_user_data_parse;

const video::SeiId kDamageId = sei_id("halvern-damage-1");
const video::SeiId kClickId = sei_id("halvern-clk2pic1");

// A value in microseconds from milliseconds, saturated to the i64 range; NaN gives 0.
int64_t saturating_us(double ms) {
  const double us = ms * 1000.0;
  if (std::isnan(us)) return 0;
  // The limits sit just inside the i64 range, because converting a double outside it is undefined.
  // Infinity also ends here.
  if (us >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (us <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

// Reads the two kinds of side data; keeps a click-to-picture sample for me.
void read_side_data(MediaReceiveState& rx, records::CompletedPicture& p, uint32_t me, uint64_t now_us) {
  // The damage map is attached only when it parses, so later readers do not get a malformed one.
  if (auto damage = sei_user_data_parse(p.data, kDamageId); damage && damage_map_parse(*damage)) {
    p.damage_map = std::move(*damage);
  }
  const std::optional<Bytes> click = sei_user_data_parse(p.data, kClickId);
  if (!click) return;
  const std::optional<ClickRecord> record = clk2pic_payload_check(*click, me, now_us);
  if (!record || me == 0) return;
  // Makes room by dropping the oldest sample, while c2p_count goes on counting past the 64 kept.
  if (rx.c2p_samples.size() >= kMaxClickSamples) rx.c2p_samples.pop_front();
  rx.c2p_samples.push_back({static_cast<double>(now_us - record->click_stamp_us) / 1000.0,
                            static_cast<double>(record->host_delay_us) / 1000.0});
  ++rx.c2p_count;
}

// Measures a picture's delay against the smallest of the last ten seconds. The stamps may come
// from different clocks, so only differences between delays mean anything: with 40, 45 and 60 ms
// in the window, the base is 40 and the last picture is 20 ms late.
void note_arrival(MediaReceiveState& rx, const records::CompletedPicture& p, bool nacked_in_batch,
                  Clock::TimePoint now, uint64_t now_us) {
  const double d = ms_between(now_us, p.sent_us);
  rx.arrival_window.push_back({now, d});
  while (!rx.arrival_window.empty() && now - rx.arrival_window.front().at > kArrivalWindow) {
    rx.arrival_window.pop_front();
  }
  const double m = smallest_arrival_delay(rx.arrival_window);
  // A repaired picture is late for a known reason; it does not count as jitter.
  if (!nacked_in_batch) rx.max_lateness_ms = std::max(rx.max_lateness_ms, d - m);
  rx.base_delay_us = saturating_us(m);
}

// Stops at the first picture not yet due, even if one behind it is, so pictures keep their order.
// With only_due false the whole queue is emptied.
void show_queued(RoomState& room, const VoicePeerOffset& host_voice, uint64_t now_us, bool only_due) {
  auto& queue = room.recv.release_queue;
  while (!queue.empty() && (!only_due || queue.front().due_us <= now_us)) {
    ReceivedPicture picture = std::move(queue.front().picture);
    queue.pop_front();
    picture_shown(room, std::move(picture), host_voice, now_us);
  }
}

}  // namespace

// Both stamps become doubles before the subtraction, so a later then_us gives a negative result
// instead of wrapping round.
double ms_between(uint64_t now_us, uint64_t then_us) {
  return static_cast<double>(now_us) / 1000.0 - static_cast<double>(then_us) / 1000.0;
}

double smallest_arrival_delay(const std::deque<ArrivalSample>& window) {
  double m = std::numeric_limits<double>::infinity();
  for (const ArrivalSample& a : window) m = std::min(m, a.delay_ms);
  return m;
}

// The first rule that applies wins: control shows at once, then the fixed delay, the DAW delay and
// the host's voice. Sent at 1000000 with a base of 40000 and a fixed delay of 100 ms, a picture is
// due at 1140000.
std::optional<uint64_t> picture_due_us(uint64_t sent_us, int64_t base_delay_us, const ReleaseTiming& timing) {
  if (timing.i_have_control) return std::nullopt;
  // Computed in f64 microseconds: the terms come from different clocks and
  // may be far apart; the result is clamped to 0..2^62.
  const double sent = static_cast<double>(sent_us);
  double due = 0;
  if (timing.picture_delay_ms > 0) {
    due = sent + static_cast<double>(base_delay_us) + timing.picture_delay_ms * 1000.0;
  } else if (timing.daw_delay_ms) {
    due = sent + static_cast<double>(base_delay_us) + *timing.daw_delay_ms * 1000.0;
  } else if (timing.host_voice.known) {
    // No base delay is added: the voice offset is already on the same scale as a picture's whole
    // delay, as picture_shown compares the two directly.
    due = sent + static_cast<double>(timing.host_voice.offset_us);
  } else {
    return std::nullopt;
  }
  // Written as a negation so that NaN gives 0 as well; a due time of 0 has passed, so the picture
  // is shown at once.
  if (!(due > 0)) return 0;
  return due >= static_cast<double>(kMaxDueUs) ? kMaxDueUs : static_cast<uint64_t>(due);
}

void picture_shown(RoomState& room, ReceivedPicture picture, const VoicePeerOffset& host_voice, uint64_t now_us) {
  MediaReceiveState& rx = room.recv;
  const double display_ms = ms_between(now_us, picture.picture.sent_us);
  rx.display_delays_ms.push_back(display_ms);
  if (host_voice.known) {
    // Positive when the picture trails the voice: shown after 120 ms against a voice offset of 90
    // ms gives 30.
    rx.av_offsets_ms.push_back(display_ms - static_cast<double>(host_voice.offset_us) / 1000.0);
  }
  // Both lists are emptied together, which also bounds the offsets, since each call adds at most
  // one beside its display delay.
  if (rx.display_delays_ms.size() > kMaxDisplayDelays) {
    rx.display_delays_ms.clear();
    rx.av_offsets_ms.clear();
  }
  room.shown_generation = picture.picture.generation;
  room.pictures.screen_streams.insert(0);
  room.pictures.screen_picture_active = true;
  ++room.pictures.pictures;
  // Comes last because the picture is moved away. Without a sink it is dropped, though the figures
  // above still count it.
  if (room.frame_sink) room.frame_sink->picture(std::move(picture));
}

void screen_pictures_complete(Session& s, RoomState& room, std::vector<records::CompletedPicture> pictures) {
  if (pictures.empty()) return;
  MediaReceiveState& rx = room.recv;
  const Clock::TimePoint now = s.clock.now();
  ReleaseTiming timing;
  timing.i_have_control = room.ui.i_have_control;
  timing.picture_delay_ms = room.fixed_delay_ms;
  timing.daw_delay_ms = session_daw_delay_ms(s);
  // picture_due_us only asks whether a DAW delay is present, so zero, negative or NaN is removed
  // here to let the host's voice decide.
  if (timing.daw_delay_ms && !(*timing.daw_delay_ms > 0)) timing.daw_delay_ms.reset();
  timing.host_voice = session_voice_peer_offset(s, room.ui.host);

  bool nacked_in_batch = false;
  for (records::CompletedPicture& p : pictures) {
    const uint64_t now_us = s.media_slots.media_now();
    // Must come before the move on the next line, which takes p.data away.
    std::optional<PictureCrop> crop = crop_header_take(p.data);
    ReceivedPicture picture{std::move(p), crop};
    read_side_data(rx, picture.picture, room.ui.me, now_us);
    ++rx.pictures_completed;
    // Once one picture in the batch needed a resend, those after it count as held up too, so their
    // wait does not raise the lateness figure.
    nacked_in_batch = nacked_in_batch || picture.picture.nacked;
    // Updates base_delay_us, which the due time below depends on, so this picture already counts
    // towards its own base.
    note_arrival(rx, picture.picture, nacked_in_batch, now, now_us);

    const std::optional<uint64_t> due = picture_due_us(picture.picture.sent_us, rx.base_delay_us, timing);
    // The first comparison keeps the unsigned subtraction from wrapping. A picture due 80 ms ahead
    // is queued; one due 3 s ahead, or meeting a full queue, is shown now.
    if (due && now_us < *due && *due - now_us < kMaxReleaseAheadUs && rx.release_queue.size() < kMaxReleaseQueue) {
      rx.release_queue.push_back({*due, std::move(picture)});
      continue;
    }
    // Everything still queued is older than this picture, so it goes out first, due or not, to
    // keep the order.
    show_queued(room, timing.host_voice, now_us, /*only_due=*/false);
    picture_shown(room, std::move(picture), timing.host_voice, now_us);
  }
}

void session_picture_release_tick(Session& s) {
  uint32_t host = 0;
  {
    RoomLock lock(s);
    if (s.room.recv.release_queue.empty()) return;
    host = s.room.ui.host;
  }
  // Looked up between the two locks, so the queue or the host may have changed since. show_queued
  // copes with an empty queue, and the offset affects only the recorded figures, not which
  // pictures are shown.
  const VoicePeerOffset host_voice = session_voice_peer_offset(s, host);
  RoomLock lock(s);
  show_queued(s.room, host_voice, s.media_slots.media_now(), /*only_due=*/true);
}

}  // namespace hv::session
