// The session's screen-share media state beside the encoder slot: the
// quality-changed flag, the recorder tap, the encoder's figures for the
// status report and the refinement port. Each part is atomic or behind its
// own lock. (The pending click and the last remote input live with the media
// receive, the refinement and parity switches with the status report.)
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "desktop/video/refine/refiner.h"
#include "desktop/session/media/screen_encoder.h"
#include "desktop/session/media/screen_picture_send.h"
#include "desktop/session/ports/recorder_tap.h"
#include "desktop/video/video_encoder.h"

namespace hv::session {

struct ShareMedia {
  // Set by session_set_quality; the encoder thread exchanges it to false.
  std::atomic<bool> quality_changed{false};
  Mutex tap_mu;
  std::unique_ptr<RecorderTap> recorder_tap GUARDED_BY(tap_mu);

  EncoderStats stats;
  std::atomic<uint64_t> pictures_sent{0};

  // Fixed at start.
  std::shared_ptr<video::Refiner> refiner = std::make_shared<video::TileRefiner>();
  video::SoftwareEncoderMaker software_encoder;
  std::atomic<uint64_t> refine_bytes{0};
  std::atomic<uint64_t> refine_pending_tiles{0};

  // The encoder's pause after repeated failures.
  Mutex pause_mu;
  CondVar pause_cv;
};

}  // namespace hv::session
