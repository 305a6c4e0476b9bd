// The picture side of clips and reels: decodes the received screen and
// camera pictures (one OpenH264 decoder per source, at most 12 sources),
// places them in a landscape layout (main picture with up to three camera
// overlays) or a stacked one (screen above up to four camera tiles), and
// draws one I420 frame for the clip encoder. Owned by one thread ("hv-clip"
// or "hv-rec"); no locks.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "desktop/video/clip_encoder.h"
#include "desktop/video/h264_decode.h"

namespace hv::recording {

inline constexpr size_t kMaxPictureSources = 12;

// The screen sorts before every camera; cameras by peer id.
struct SourceKey {
  uint32_t kind = 0;  // 0 screen, 1 camera
  uint32_t peer = 0;  // 0 for the screen
  auto operator<=>(const SourceKey&) const = default;
};
inline constexpr SourceKey kScreenSource{0, 0};
inline SourceKey camera_source(uint32_t peer) { return {1, peer}; }

struct PictureSource {
  std::unique_ptr<video::H264Decoder> decoder;
  Bytes rgba;  // the last picture, R G B A, rows packed
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<Clock::TimePoint> time;
};

struct LayoutRect {
  SourceKey key;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LayoutRect&) const = default;
};

class Composer final : public video::ClipComposer {
 public:
  // A frame of width x height, each rounded down to even.
  Composer(uint32_t width, uint32_t height, bool stacked);
  void compose_i420(video::I420Frame& canvas, bool canvas_flag, Clock::TimePoint now) override;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool stacked() const { return stacked_; }

  std::map<SourceKey, PictureSource> sources;

 private:
  uint32_t width_, height_;
  bool stacked_;
};

// Decodes one access unit of one source; a new source beyond the twelfth, a
// decoder that cannot be made and a failed decode cost only this picture.
void compose_frame(Composer& c, SourceKey key, ByteSpan access_unit, Clock::TimePoint now);
// What to draw at `now`, in drawing order: sources whose picture is less than
// 3 s old.
std::vector<LayoutRect> compose_layout(const Composer& c, Clock::TimePoint now);
// Redraws the whole frame: black, then each rectangle, BT.601 limited range
// in 8-bit fixed point, chroma from the top-left pixel of each 2 x 2 block.
// `canvas` must be the composer's size.
void compose_i420(const Composer& c, video::I420Frame& canvas, Clock::TimePoint now);

// A clip encoder drawing through a new Composer of the same size; `composer`
// is set to it (the encoder owns it).
Result<std::unique_ptr<video::ClipEncoder>, std::string> composer_encoder_new(
    bool stacked, uint32_t width, uint32_t height, float fps, int32_t bitrate, Clock::Duration keyframe_interval,
    Clock::TimePoint start, Composer*& composer);

}  // namespace hv::recording
