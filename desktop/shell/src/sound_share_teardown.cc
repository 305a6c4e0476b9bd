#include "desktop/shell/sound_share_teardown.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "desktop/session/ports/sound_share.h"
#include "desktop/session/voice.h"

namespace hv::shell {

void sound_share_teardown(App& app) {
  if (auto s = app.session.get()) session::session_stop_sound_share(*s);
  app.sound_share.set(nullptr);
  std::vector<std::shared_ptr<session::SoundCapture>> captures = app.sound_captures.take();
  if (captures.empty()) return;
  const auto stop_all = [](std::vector<std::shared_ptr<session::SoundCapture>>& list) {
    for (auto& c : list) c->stop();
    list.clear();
  };
  try {
    std::thread([captures = std::move(captures), stop_all]() mutable {
      set_current_thread_name("hv-sound-teardown");
      stop_all(captures);
    }).detach();
  } catch (const std::system_error&) {
    stop_all(captures);  // no thread: stop them here rather than leave them running
  }
}

}  // namespace hv::shell
