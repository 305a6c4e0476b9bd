#include "desktop/ui/video_channel.h"

#include <utility>

namespace hv::ui {

void cmd_video_channel(shell::App& app, std::shared_ptr<platform::VideoChannel> channel, bool software_decode) {
  // The old channel is released here, outside the slot's lock.
  std::shared_ptr<platform::VideoChannel> old = app.video_channel->exchange(std::move(channel));
  app.software_decode->store(software_decode, std::memory_order_relaxed);
}

}  // namespace hv::ui
