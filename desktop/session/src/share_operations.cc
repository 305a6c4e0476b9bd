// The member's own screen share operations.
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/utf8.h"
#include "desktop/records/video_fragment.h"
#include "desktop/session/share.h"
#include "desktop/session/src/screen_share.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

constexpr size_t kMaxDawChars = 48;
constexpr size_t kMaxLabelChars = 80;  // as a received announcement's label is read

}  // namespace

// The caller holds the room lock. The stored message is shared and const, so the pause text goes
// into a copy. An empty text means live, and nothing is returned before a first share has stored a
// message.
std::optional<nlohmann::json> screen_announce_with_pause(const RoomState& room) {
  if (!room.screen_message) return std::nullopt;
  nlohmann::json ann = *room.screen_message;
  ann["paused"] = room.screen_pause_text;
  return ann;
}

// A block from either source is enough: the flags that came with the join ticket, or the room's
// current locks. The flags are read before the room lock is taken.
RoomBlocks session_room_blocks(Session& s) {
  const relay::JoinFlags flags = s.tickets ? s.tickets->join_flags() : relay::JoinFlags{};
  RoomLock lock(s);
  return {flags.screen_refused || s.room.lock_screen, flags.control_refused || s.room.lock_control};
}

void session_start_share(Session& s, std::string_view label, uint32_t w, uint32_t h,
                         std::optional<std::string_view> daw) {
  // Checked before anything changes, so a refused start leaves no state behind and sends nothing.
  // A member who isn't host is turned away the same way below.
  if (session_room_blocks(s).screen) return;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    if (!room.ui.i_am_host) return;
    room.ui.sharing = true;
    room.keyframe_wanted = true;
    room.input_guard.armed = true;
    ShareGeneration& gen = room.share.generation;
    // Each start moves to a new generation, and the input guard gets the same number under the
    // same lock, so the two can't be seen out of step.
    gen.generation = records::share_generation_next(gen.generation);
    input_guard_set_generation(room.input_guard, gen.generation, *room.injector);
  }
  const std::string daw_name(utf8_truncate_chars(daw.value_or(""), kMaxDawChars));
  {
    // The relay sends a share's announcement to the others only: the sharer
    // names what it shares from its own.
    RoomLock lock(s);
    s.room.ui.screen_daw = daw_name;
    // Only the own copy is cut. A label of 100 characters is kept here as 80 but announced in
    // full.
    s.room.ui.screen_label = std::string(utf8_truncate_chars(label, kMaxLabelChars));
  }
  const nlohmann::json announcement = {{"daw", daw_name}, {"h", h},  {"label", std::string(label)},
                                       {"on", true},      {"os", "windows"}, {"t", "screen"},
                                       {"w", w}};
  {
    RoomLock lock(s);
    // Kept so that a later pause can repeat the whole announcement with its reason. The pause text
    // is cleared with it, or a reason left from an earlier share would carry over.
    s.room.screen_message = std::make_shared<const nlohmann::json>(announcement);
    s.room.screen_pause_text.clear();
  }
  send_control(s, announcement);
  session_publish_state(s);
}

void session_set_screen_paused(Session& s, std::string_view reason) {
  std::optional<nlohmann::json> announcement;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    // Repeats of the same reason send nothing. Since a new share starts with an empty text,
    // calling this with an empty reason right after the start does nothing either.
    if (!room.ui.sharing || room.screen_pause_text == reason) return;
    room.screen_pause_text = std::string(reason);
    announcement = screen_announce_with_pause(room);
  }
  log_info("hv_engine::session", "screen paused: {}", reason.empty() ? std::string_view("no (live)") : reason);
  session_log_event(s, "screen_paused", reason.empty() ? std::string_view("live") : reason);
  if (announcement) send_control(s, *announcement);
  // Going live again asks for a keyframe, so that viewers get a full picture and need not build on
  // one from before the pause.
  if (reason.empty()) {
    RoomLock lock(s);
    s.room.keyframe_wanted = true;
  }
}

void session_send_host_cursor(Session& s, std::optional<std::pair<uint16_t, uint16_t>> position) {
  {
    RoomLock lock(s);
    if (!s.room.ui.i_am_host || !s.room.ui.sharing) return;
  }
  if (position) {
    send_control(s, {{"t", "cursor"}, {"x", position->first}, {"y", position->second}});
  } else {
    // No position is sent as "on": false, without coordinates.
    send_control(s, {{"on", false}, {"t", "cursor"}});
  }
}

void session_set_quality(Session& s, Quality preset) {
  {
    MutexLock lock(s.video_rate.mu);
    // Choosing the current preset again returns here, so it costs neither an encoder change nor a
    // keyframe.
    if (s.video_rate.rc.mode == preset) return;
    rate_controller_set_mode(s.video_rate.rc, preset);
  }
  s.share.quality_changed.store(true, std::memory_order_release);
  RoomLock lock(s);
  s.room.keyframe_wanted = true;
}

void session_push_screen_frame(Session& s, Bytes pixels, uint64_t width, uint64_t height, uint64_t stride) {
  (void)s.encoder_slot.push(std::move(pixels), width, height, stride, s.media_slots.media_now());
}

// Only sets a flag, so several calls before the next keyframe ask for just one.
void session_force_keyframe(Session& s) {
  RoomLock lock(s);
  s.room.keyframe_wanted = true;
}

// A null tap removes the current one.
void session_set_recorder_tap(Session& s, std::unique_ptr<RecorderTap> tap) {
  std::unique_ptr<RecorderTap> previous;
  {
    MutexLock lock(s.share.tap_mu);
    previous = std::exchange(s.share.recorder_tap, std::move(tap));
  }
  // Dropped after the store, outside the lock.
}

}  // namespace hv::session
