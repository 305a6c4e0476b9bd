// The page's video channel: the channel through which received pictures
// reach the page, and whether the page decodes them in software. Both sit
// in App, shared with each session's picture sink. [any]
#pragma once

#include <memory>

#include "desktop/shell/app.h"
#include "platform/webview/video_channel.h"

namespace hv::ui {

// Stores `channel` in place of the one before (released here) and then the
// software-decode flag; the newest call wins.
void cmd_video_channel(shell::App& app, std::shared_ptr<platform::VideoChannel> channel, bool software_decode);

}  // namespace hv::ui
