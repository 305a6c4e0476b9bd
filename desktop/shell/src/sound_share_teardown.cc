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
  // The captures are shared with the thread until it has started, so that a
  // refused start still stops them here rather than leave them running.
  auto shared = std::make_shared<std::vector<std::shared_ptr<session::SoundCapture>>>(std::move(captures));
  if (!app.threads.spawn("hv-sound-teardown", [shared, stop_all] { stop_all(*shared); })) stop_all(*shared);
}

}  // namespace hv::shell
