// Push-to-talk: thread "hv-ptt" reads the chosen key's state every 15 ms,
// whichever window has the focus, and tells the running session when the
// key goes down or up while push-to-talk is on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/shell/app.h"
#include "platform/keys/key_state.h"

namespace hv::shell {

inline constexpr std::chrono::milliseconds kPttPeriod{15};

// The key a "ptt_key" setting reads: "right_ctrl", "f13" and "f14" their
// keys, any other text right Alt; empty: right Alt on an English layout
// (or an unknown one), right Ctrl otherwise.
platform::TalkKey ptt_talk_key(std::string_view ptt_key, std::optional<bool> layout_is_english);

// One round of the poll, on the thread that opened `reader`.
class PttPoller {
 public:
  explicit PttPoller(std::unique_ptr<platform::KeyReader> reader) : reader_(std::move(reader)) {}
  // Reads "ptt" and "ptt_key" (one settings lock); with push-to-talk off
  // forgets the last state; otherwise reports a changed held state through
  // `report` and remembers it (also when no session runs). True when it reported.
  bool round(App& app, const std::function<void(bool held)>& report);
  bool last_held() const { return last_held_; }

 private:
  std::unique_ptr<platform::KeyReader> reader_;
  bool last_held_ = false;
};

// Body of "hv-ptt": opens its own key reader from App's ports and polls
// every 15 ms, reporting to the running session under the session slot's
// lock. Runs until `stop` is requested or App is stopping.
void ptt_key_poll_thread(App& app, std::stop_token stop);

}  // namespace hv::shell
