/*
 * Passes each screen picture given to the tap straight on to the recorder, its key flag turned
 * into 1 or 0, and keeps no state.
 */
#include "desktop/session/recording_taps.h"

#include "desktop/recording/recorder.h"

namespace hv::session {
namespace {

class PictureTap final : public RecorderTap {
 public:
  void screen_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    recording::recorder_offer_picture(picture, key ? 1 : 0, width, height);
  }
};

}  // namespace

std::unique_ptr<RecorderTap> recorder_picture_tap() { return std::make_unique<PictureTap>(); }

}  // namespace hv::session
