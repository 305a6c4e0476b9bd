// The web interface's frame sink: each received screen picture goes to the
// local recorder, to the Open Door memory buffer while it runs, and as one
// video-channel message to the page's latest channel (H.264 as received, or
// RGBA decoded here when the page asked for software decoding); camera
// pictures go to the buffer, the recorder and the channel; refinement tiles
// to the channel only. Without a channel nothing is sent, and the recorder
// and the buffer still get their pictures.
//
// Threads: the session calls the sink with its room state locked, so the
// calls only queue their pictures, in order, and return; the sink's own
// thread ("hv-frame-sink") decodes, builds and sends, so that a decode never
// holds up the viewer's media receive (its voice among it). When that thread
// falls behind by more than kMaxQueuedPictures screen pictures, the queued
// ones are dropped, screen pictures are dropped until the next key picture,
// and the sink's keyframe wish is raised for the session to ask for one. The channel slot's lock is held only to copy
// the handle. A failed send is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/slot.h"
#include "desktop/session/ports/frame_sink.h"
#include "desktop/shell/app.h"
#include "desktop/video/h264_decode.h"
#include "platform/webview/video_channel.h"

namespace hv::ui {

using DecoderFactory = std::function<Result<std::unique_ptr<video::H264Decoder>, std::string>()>;

struct FrameSinkParts {
  std::shared_ptr<Slot<std::shared_ptr<platform::VideoChannel>>> channel;
  std::shared_ptr<std::atomic<bool>> software_decode;
  // Makes the software decoder on first need (OpenH264 when empty); a failure
  // drops that picture and the next one tries again.
  DecoderFactory make_decoder;
};

inline constexpr size_t kMaxQueuedPictures = 8;

// The frame sink of one session of `app`: its channel slot and decode flag.
std::shared_ptr<session::FrameSink> frame_sink(shell::App& app);
std::shared_ptr<session::FrameSink> frame_sink(FrameSinkParts parts);

// Returns once a sink made here has handled everything handed to it so far.
void frame_sink_flush(session::FrameSink& sink);

}  // namespace hv::ui
