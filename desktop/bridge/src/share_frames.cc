/*
 * Converts captured frames for their two uses: small RGBA previews for polling, and full frames
 * copied for the session's encoder. share_frame_consumer builds the callback that does both, and
 * cmd_share_preview reads the slot it fills.
 */
#include "desktop/bridge/share_frames.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/encoding.h"

namespace hv::bridge {

shell::SharePreview share_preview_make(ByteSpan pixels, uint32_t width, uint32_t height, size_t stride) {
  const uint64_t w1 = width == 0 ? 1 : width;
  const uint64_t pw = std::min<uint64_t>(w1, kPreviewMaxWidth);
  // Keeps the aspect ratio, with at least one row. If the width limit were 480, a 1920x1080 frame
  // would give 480x270, sampling every fourth row and column.
  const uint64_t ph = std::max<uint64_t>(uint64_t(height) * pw / w1, 1);
  shell::SharePreview out;
  out.width = uint32_t(pw);
  out.height = uint32_t(ph);
  out.rgba.assign(pw * ph * 4, 0);
  for (uint64_t i = 0; i < ph; ++i) {
    const uint64_t row = uint64_t(height) * i / ph;
    uint8_t* dst = out.rgba.data() + i * pw * 4;
    for (uint64_t c = 0; c < pw; ++c, dst += 4) {
      const uint64_t at = row * stride + (c * width / pw) * 4;
      // Pixels beyond the buffer are left zero, thus transparent.
      if (at + 3 >= pixels.size()) continue;
      // Swaps the first and third bytes, BGRA to RGBA, and forces full opacity.
      dst[0] = pixels[at + 2];
      dst[1] = pixels[at + 1];
      dst[2] = pixels[at];
      dst[3] = 255;
    }
  }
  return out;
}

nlohmann::json share_preview_json(const shell::SharePreview& preview) {
  return nlohmann::json{{"w", preview.width}, {"h", preview.height}, {"rgba", base64_encode(preview.rgba)}};
}

BodyResult cmd_share_preview(shell::App& app) {
  std::shared_ptr<const shell::SharePreview> preview = app.latest_preview->get();
  if (!preview) return BodyResult::none();
  return BodyResult::value(share_preview_json(*preview));
}

video::CaptureConsumer share_frame_consumer(std::shared_ptr<PreviewSlot> previews, FramePush push) {
  return [previews = std::move(previews), push = std::move(push), count = uint32_t{0}](
             ByteSpan pixels, uint32_t width, uint32_t height, uint32_t stride) mutable {
    // The count starts at 0 for each consumer, so the first frame yields a preview.
    if (count % kPreviewEvery == 0) {
      previews->set(std::make_shared<const shell::SharePreview>(share_preview_make(pixels, width, height, stride)));
    }
    ++count;
    const uint64_t len = uint64_t(height) * stride;
    if (pixels.size() < len) return;  // a broken picture: the encoder would read past it
    // Copies exactly height times stride bytes, dropping trailing ones.
    push(Bytes(pixels.begin(), pixels.begin() + ptrdiff_t(len)), width, height, stride);
  };
}

}  // namespace hv::bridge
