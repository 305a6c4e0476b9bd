#include "desktop/session/recording_taps.h"

#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"

namespace hv::session {
namespace {

class PictureTap final : public RecorderTap {
 public:
  void screen_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    recording::recorder_offer_picture(picture, key ? 1 : 0, width, height);
  }
};

class RecordingFrameSink final : public FrameSink {
 public:
  explicit RecordingFrameSink(std::shared_ptr<FrameSink> inner) : inner_(std::move(inner)) {}

  void picture(ReceivedPicture p) override {
    const records::CompletedPicture& pic = p.picture;
    recording::clipbuf_push_picture(pic.data, 0, 0);
    recording::recorder_offer_picture(pic.data, pic.keyframe ? 1 : 0, pic.width, pic.height);
    if (inner_) inner_->picture(std::move(p));
  }
  void camera(uint32_t sender, records::CompletedPicture p) override {
    recording::clipbuf_push_picture(p.data, 1, sender);
    recording::recorder_offer_camera(sender, p.data);
    if (inner_) inner_->camera(sender, std::move(p));
  }
  void tiles(ByteSpan body) override {
    if (inner_) inner_->tiles(body);
  }
  void stream_ended(PictureStream stream) override {
    if (inner_) inner_->stream_ended(stream);
  }

 private:
  std::shared_ptr<FrameSink> inner_;
};

}  // namespace

std::unique_ptr<RecorderTap> recorder_picture_tap() { return std::make_unique<PictureTap>(); }

std::shared_ptr<FrameSink> recording_frame_sink(std::shared_ptr<FrameSink> inner) {
  return std::make_shared<RecordingFrameSink>(std::move(inner));
}

}  // namespace hv::session
