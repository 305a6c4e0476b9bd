/*
 * Turns camera, input and control commands into calls on the current session. The senders check,
 * filter or clamp their input first and only then ask for the session, so bad camera input is
 * reported even when there is none. Two pieces of App state sit beside the session: the grants
 * remembered by member, written when control is allowed and emptied on request, and the control
 * request now shown, from which the request window's details are built.
 */
#include "desktop/bridge/src/control_bodies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "desktop/recording/recorder.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/remote_control.h"
#include "desktop/session/session.h"

namespace hv::bridge {
namespace {

constexpr std::chrono::seconds kRequestShownFor{60};

// The characters of `text` that `keep` accepts, in order, at most `max`.
template <class Keep>
std::string kept_chars(std::string_view text, size_t max, Keep keep) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    if (keep(c)) out.push_back(c);
  }
  return out;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_word(char c) { return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

// "+1080" loses its sign and gives 1080. "65536" has five digits but is above the range, so it
// gives 0. A valid "0" and a malformed value look the same, so a caller has to treat 0 as no
// usable number.
uint16_t header_u16(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Five digits reach at most 99999, so the 32-bit sum below cannot overflow. Leading zeros count
  // towards the length: "000080" gives 0.
  if (digits.empty() || digits.size() > 5) return 0;
  uint32_t n = 0;
  for (char c : digits) {
    if (!ascii_digit(c)) return 0;
    n = n * 10 + uint32_t(c - '0');
  }
  return n > 65535 ? 0 : uint16_t(n);
}

BodyResult cmd_send_camera(shell::App& app, const Request& call) {
  if (!call.is_raw()) return BodyResult::error("raw body expected");
  const auto [key, w, h] = call.header_texts<3>({"x-key", "x-w", "x-h"});
  const bool keyframe = key == std::optional<std::string_view>("1");
  const uint16_t width = header_u16(w);
  const uint16_t height = header_u16(h);
  // The lower bounds also catch absent and malformed headers, which header_u16 turns into 0.
  if (width < 1 || width > kCameraMaxWidth || height < 1 || height > kCameraMaxHeight)
    return BodyResult::error("bad camera size");
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  const ByteSpan chunk = call.raw_bytes();
  if (recording::recorder_is_active()) recording::recorder_offer_camera(session::session_snapshot(**s).me, chunk);
  session::session_send_camera_frame(**s, chunk, keyframe, width, height);
  return BodyResult::none();
}

BodyResult cmd_send_input(shell::App& app, std::span<const shell::UiInput> events) {
  std::vector<records::InputEvent> converted;
  // The cut comes before the conversion: of 40 events the last 8 are dropped even if some of the
  // first 32 do not convert. The min is required because first() must not ask for more than the
  // span holds.
  for (const shell::UiInput& in : events.first(std::min(events.size(), kInputEventsMax))) {
    if (auto event = shell::input_event_from_ui(in)) converted.push_back(std::move(*event));
  }
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::session_send_input(**s, converted);
  return BodyResult::none();
}

// An absent tag becomes empty, and "12:5x.3" is kept as "12:5.3".
BodyResult cmd_send_point(shell::App& app, uint32_t x, uint32_t y, std::optional<std::string> tag) {
  const std::string kept =
      kept_chars(tag.value_or(""), 16, [](char c) { return ascii_digit(c) || c == ':' || c == '.'; });
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  // Clamping has to precede the cast: 70000 becomes 65535, while the cast alone would wrap it to
  // 4464.
  session::session_send_point(**s, uint16_t(std::min<uint32_t>(x, 65535)), uint16_t(std::min<uint32_t>(y, 65535)),
                              kept);
  return BodyResult::none();
}

BodyResult cmd_allow_control(shell::App& app, uint32_t peer, bool mouse_only, bool for_session) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  if (for_session) {
    // The snapshot translates the peer number into the member's uid, under which the grant is
    // remembered. If the peer is not in it, nothing is remembered, but the grant below is still
    // passed on.
    const session::UiState state = session::session_snapshot(**s);
    for (const session::Peer& p : state.peers) {
      if (p.peer != peer) continue;
      // Assignment replaces an earlier choice for the same member, so the latest mouse_only value
      // counts.
      app.auto_allow.with([&](std::map<int64_t, bool>& remembered) { remembered[p.uid] = mouse_only; });
      break;
    }
  }
  session::session_allow_control(**s, peer, mouse_only);
  return BodyResult::none();
}

// Characters are dropped, not replaced: "user left!" becomes "userleft".
BodyResult cmd_revoke_control(shell::App& app, std::string_view reason) {
  const std::string kept = kept_chars(reason, 24, ascii_word);
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::session_revoke_control(**s, kept);
  return BodyResult::none();
}

BodyResult cmd_control_request_info(shell::App& app) {
  const std::optional<shell::ShownControlRequest> shown = app.shown_control_request.get();
  if (!shown) return BodyResult::none();
  std::string display, avatar;
  // The session only adds the screen label and avatar. Without one the request is still described,
  // with both left empty.
  if (auto s = app.session.get()) {
    const session::UiState state = session::session_snapshot(*s);
    display = state.screen_label;
    for (const session::Peer& p : state.peers) {
      if (p.peer != shown->peer) continue;
      avatar = app.member_info.with([&](const std::map<int64_t, std::string>& info) {
        auto it = info.find(p.uid);
        return it == info.end() ? std::string() : it->second;
      });
      break;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(app.ports.clock->now() - shown->since);
  // Whole elapsed seconds are subtracted: 12 s leaves 48, and 75 s would leave -15, which is
  // raised to 0. If the clock reads earlier than the arrival by a second or more, the full 60 is
  // shown.
  const int64_t left = elapsed.count() < 0 ? kRequestShownFor.count()
                                            : std::max<int64_t>(0, (kRequestShownFor - elapsed).count());
  return BodyResult::value(nlohmann::json{
      {"peer", shown->peer}, {"name", shown->name}, {"left", left}, {"display", display}, {"avatar", avatar}});
}

// Forgets the remembered grants only. No call goes to the session, so this does not itself revoke
// control already given.
BodyResult cmd_clear_auto_allow(shell::App& app) {
  app.auto_allow.set({});
  return BodyResult::none();
}

}  // namespace hv::bridge
