// The member's own screen share: starting and stopping it, pausing the
// picture, the host's pointer, the quality preset, the room's blocks, the
// hand-over of captured frames to the encoder thread, key pictures on
// demand, the recorder's tap and the refinement tiles.
//
// Threads: every call may come from any thread (share commands, the share
// watchdog, the capture thread, the encoder thread). Each step takes one
// session lock at a time; nothing is sent with a lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "desktop/session/ports/recorder_tap.h"
#include "desktop/session/rate/rate_controller.h"
#include "desktop/session/session.h"

namespace hv::session {

// Starts sharing w x h as `label` (with the DAW's name, cut to 48
// characters) while this member hosts and the room does not block it;
// otherwise nothing changes and nothing is sent.
void session_start_share(Session& s, std::string_view label, uint32_t w, uint32_t h,
                         std::optional<std::string_view> daw);
// Tells the room the own picture is paused for `reason`, or live again when
// empty. Ignored while not sharing or when the reason does not change.
void session_set_screen_paused(Session& s, std::string_view reason);
// Places the host's pointer on the viewers' pictures; none hides it. Sent
// only while hosting and sharing.
void session_send_host_cursor(Session& s, std::optional<std::pair<uint16_t, uint16_t>> position);
// Chooses the quality preset; the encoder rebuilds with a key picture.
void session_set_quality(Session& s, Quality preset);

struct RoomBlocks {
  bool screen = false;
  bool control = false;
  bool operator==(const RoomBlocks&) const = default;
};
// Whether the service or the relay forbids screen sharing or remote control.
RoomBlocks session_room_blocks(Session& s);

// From the capture thread: hands over one BGRA frame (row y at y x stride),
// replacing one the encoder has not taken yet. A frame whose buffer is
// shorter than its rows need is dropped.
void session_push_screen_frame(Session& s, Bytes pixels, uint64_t width, uint64_t height, uint64_t stride);
// The next picture is a key picture (a recording starts).
void session_force_keyframe(Session& s);
// Installs the recorder's tap, or removes it with none; the previous one is dropped.
void session_set_recorder_tap(Session& s, std::unique_ptr<RecorderTap> tap);

}  // namespace hv::session
