#include "desktop/ui/frame_sink.h"

#include <utility>

#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "desktop/ui/src/video_channel_message.h"

namespace hv::ui {
namespace {

constexpr uint32_t kClipScreenPicture = 0;
constexpr uint32_t kClipCameraPicture = 1;

class UiFrameSink final : public session::FrameSink {
 public:
  explicit UiFrameSink(FrameSinkParts parts) : parts_(std::move(parts)) {
    if (!parts_.make_decoder) parts_.make_decoder = [] { return video::H264Decoder::make(); };
  }

  void picture(session::ReceivedPicture p) override { frame_sink_picture(p); }
  void camera(uint32_t sender, records::CompletedPicture p) override { frame_sink_camera(sender, p); }
  void tiles(ByteSpan body) override { frame_sink_tiles(body); }
  void stream_ended(session::PictureStream stream) override {
    // The next software-decoded picture starts a fresh decoder.
    if (!stream.camera) decoder_.reset();
  }

 private:
  std::shared_ptr<platform::VideoChannel> current_channel() const { return parts_.channel->get(); }

  void frame_sink_picture(const session::ReceivedPicture& p) {
    const records::CompletedPicture& pic = p.picture;
    recording::recorder_offer_picture(pic.data, pic.keyframe ? 1 : 0, pic.width, pic.height);
    recording::clipbuf_push_picture(pic.data, kClipScreenPicture, 0);
    std::shared_ptr<platform::VideoChannel> channel = current_channel();
    if (!channel) return;
    ScreenHead head{.key = pic.keyframe, .width = pic.width, .height = pic.height, .frame_id = pic.frame_id,
                    .crop = p.crop.value_or(session::PictureCrop{})};
    const ByteSpan damage = pic.damage_map ? ByteSpan(*pic.damage_map) : ByteSpan();
    if (!parts_.software_decode->load(std::memory_order_relaxed)) {
      (void)channel->send(screen_message(head, damage, pic.data));
      return;
    }
    if (!decoder_) {
      auto made = parts_.make_decoder();
      if (!made) return;
      decoder_ = std::move(*made);
    }
    auto decoded = video::h264_decode_rgba(*decoder_, pic.data, rgba_);
    if (!decoded || !*decoded) return;
    head.type = VideoMessageType::kRgbaPicture;
    head.width = static_cast<uint16_t>(decoder_->width());
    head.height = static_cast<uint16_t>(decoder_->height());
    (void)channel->send(screen_message(head, damage, rgba_));
  }

  void frame_sink_camera(uint32_t sender, const records::CompletedPicture& pic) {
    recording::clipbuf_push_picture(pic.data, kClipCameraPicture, sender);
    recording::recorder_offer_camera(sender, pic.data);
    if (auto channel = current_channel()) {
      (void)channel->send(camera_message(sender, pic.keyframe, pic.width, pic.height, pic.data));
    }
  }

  void frame_sink_tiles(ByteSpan payload) {
    if (auto channel = current_channel()) (void)channel->send(tiles_message(payload));
  }

  FrameSinkParts parts_;
  std::unique_ptr<video::H264Decoder> decoder_;
  Bytes rgba_;
};

}  // namespace

std::shared_ptr<session::FrameSink> frame_sink(FrameSinkParts parts) {
  return std::make_shared<UiFrameSink>(std::move(parts));
}

std::shared_ptr<session::FrameSink> frame_sink(shell::App& app) {
  return frame_sink(FrameSinkParts{app.video_channel, app.software_decode, {}});
}

}  // namespace hv::ui
