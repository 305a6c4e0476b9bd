// The camera and remote-control commands' bodies: the interface's camera
// pictures into the session (and a running recording), a viewer's input and
// pointer marks, and the host's answers to control requests with the grants
// remembered for the session. All answer at once, where the dispatcher
// answers; each App member is locked only for one copy, insert or clear.
// [any]
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/request.h"
#include "desktop/shell/app.h"
#include "desktop/shell/records/conversions.h"

namespace hv::bridge {

inline constexpr uint16_t kCameraMaxWidth = 1920;
inline constexpr uint16_t kCameraMaxHeight = 1080;
inline constexpr size_t kInputEventsMax = 32;

// An unsigned 16-bit decimal header value with an optional "+"; 0 when
// absent, empty, malformed or above 65535.
uint16_t header_u16(std::optional<std::string_view> value);

// One encoded camera chunk as the call's raw body, keyframe when "x-key" is
// exactly "1", its size in "x-w" and "x-h": "raw body expected", "bad camera
// size" (before the session is looked at), "not in a session".
BodyResult cmd_send_camera(shell::App& app, const Request& call);
// The first 32 events, those that convert, in order.
BodyResult cmd_send_input(shell::App& app, std::span<const shell::UiInput> events);
// x and y limited to 65535; the tag keeps at most 16 of its "0"-"9", ":" and ".".
BodyResult cmd_send_point(shell::App& app, uint32_t x, uint32_t y, std::optional<std::string> tag);
// Grants control; with `for_session` the member (when still in the room) is
// remembered so that the next request is granted without asking.
BodyResult cmd_allow_control(shell::App& app, uint32_t peer, bool mouse_only, bool for_session);
// The reason keeps at most 24 of its ASCII letters, digits and "_".
BodyResult cmd_revoke_control(shell::App& app, std::string_view reason);
// null, or {"avatar", "display", "left", "name", "peer"} of the request the
// request window shows; "left" counts 60 s down from its arrival.
BodyResult cmd_control_request_info(shell::App& app);
BodyResult cmd_clear_auto_allow(shell::App& app);

}  // namespace hv::bridge
