// What the own screen share does with each captured picture: a small
// preview for the interface on every 30th picture (the first included), and
// one copy of the picture handed on to the session's encoder slot. A picture
// shorter than its height × stride is dropped, as the session does.
// [capture]: the consumer runs on the capture thread; the preview slot is
// held only to replace its value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/slot.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/shell/app.h"
#include "desktop/video/frame_delivery.h"

namespace hv::shell {

// A picture at most 320 pixels wide: RGBA, rows top to bottom without padding.
struct SharePreview {
  Bytes rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const SharePreview&) const = default;
};

}  // namespace hv::shell

namespace hv::bridge {

inline constexpr uint32_t kPreviewMaxWidth = 320;
inline constexpr uint32_t kPreviewEvery = 30;

// The nearest-neighbour preview of a BGRA picture of `width` × `height` with
// rows `stride` bytes apart; pixels past the end of `pixels` stay zero.
shell::SharePreview share_preview_make(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride);

// {"h", "rgba": standard Base64 of the bytes, "w"}.
nlohmann::json share_preview_json(const shell::SharePreview& preview);

using PreviewSlot = Slot<std::shared_ptr<const shell::SharePreview>>;
// Takes the picture's own copy: the bytes, width, height and stride.
using FramePush = std::function<void(Bytes pixels, uint32_t width, uint32_t height, uint32_t stride)>;

// null before the first picture of a share, else share_preview_json.
BodyResult cmd_share_preview(shell::App& app);

// The consumer of one started capture: previews into `previews`, pictures to `push`.
video::CaptureConsumer share_frame_consumer(std::shared_ptr<PreviewSlot> previews, FramePush push);

}  // namespace hv::bridge
