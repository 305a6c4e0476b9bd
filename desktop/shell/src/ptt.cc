/*
 * Polls the talk key and passes changes of its state to the session. Each round reads the settings
 * afresh, so a new key or switch takes effect without restarting the thread.
 */
#include "desktop/shell/src/ptt.h"

#include "base/thread_name.h"
#include "desktop/session/session.h"
#include "platform/audio/sleep.h"

namespace hv::shell {

platform::TalkKey ptt_talk_key(std::string_view ptt_key, std::optional<bool> layout_is_english) {
  if (ptt_key.empty()) ptt_key = layout_is_english.value_or(true) ? "right_alt" : "right_ctrl";
  if (ptt_key == "right_ctrl") return platform::TalkKey::kRightCtrl;
  if (ptt_key == "f13") return platform::TalkKey::kF13;
  if (ptt_key == "f14") return platform::TalkKey::kF14;
  return platform::TalkKey::kRightAlt;
}

bool PttPoller::round(App& app, const std::function<void(bool held)>& report) {
  const auto [on, key_name] = app.settings.with([](const Settings& s) { return std::pair(s.ptt, s.ptt_key); });
  if (!on) {
    // With the state forgotten, a key that is down when push-to-talk comes back on is reported as
    // a new press.
    last_held_ = false;
    return false;
  }
  std::optional<bool> english;
  // The layout matters only when no key is chosen, so it is not queried otherwise.
  if (key_name.empty()) english = reader_->layout_is_english();
  const bool held = reader_->held(ptt_talk_key(key_name, english));
  if (held == last_held_) return false;
  report(held);
  last_held_ = held;
  return true;
}

void ptt_key_poll_thread(App& app, std::stop_token stop) {
  if (!app.ports.keys) return;
  PttPoller poller(app.ports.keys());
  auto report = [&app](bool held) {
    app.session.with([held](const std::shared_ptr<session::Session>& s) {
      if (s) session::session_set_ptt_held(*s, held);
    });
  };
  for (;;) {
    platform::thread_sleep(kPttPeriod);
    // Tested between the sleep and the round, so a stop requested during the sleep prevents
    // another report.
    if (stop.stop_requested() || app.stopping->load()) return;
    poller.round(app, report);
  }
}

}  // namespace hv::shell
