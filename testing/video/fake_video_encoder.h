// A VideoEncoder that emits well-formed H.264 access units without encoding:
// key pictures are SPS, PPS and an IDR slice, others one non-IDR slice, each
// NAL unit behind a 4-byte start code, the slice padded to a chosen length.
// A test scripts it through its shared FakeEncoderState: fail, give no
// picture (a stalled hardware encoder), take time on a FakeClock, or call
// itself hardware; every call is logged there. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "desktop/video/video_encoder.h"
#include "testing/fake_clock.h"

namespace hv::testing {

struct FakeEncode {
  uint32_t width = 0, height = 0;
  bool key_asked = false;
  uint64_t timestamp_ms = 0;
  uint32_t bps = 0;
  float fps = 0;
  uint32_t qp = 0;
};

class FakeEncoderState {
 public:
  // Change the script under this lock once an encoder runs on another thread.
  Mutex mu;
  std::string name = "fake";
  bool hardware = false;
  size_t picture_len = 200;            // bytes of each access unit, at least the NAL heads
  std::optional<std::string> failure;  // every encode fails with this text
  bool no_output = false;              // every encode gives nothing yet
  Clock::Duration encode_time{};       // the FakeClock advances this much per encode
  FakeClock* clock = nullptr;

  std::vector<FakeEncode> encodes GUARDED_BY(mu);
  uint32_t made GUARDED_BY(mu) = 0;  // encoders made on this state
  uint32_t bps GUARDED_BY(mu) = 0;
  float fps GUARDED_BY(mu) = 0;
  uint32_t qp GUARDED_BY(mu) = 0;

  std::vector<FakeEncode> take_encodes();
  size_t num_encodes();
};

class FakeVideoEncoder final : public video::VideoEncoder {
 public:
  explicit FakeVideoEncoder(std::shared_ptr<FakeEncoderState> state);
  std::string name() const override;
  video::EncodeResult encode(const video::I420Frame& frame, bool keyframe, uint64_t timestamp_ms) override;
  void set_rate(uint32_t bps, float fps) override;
  bool is_hardware() const override;
  int32_t set_qp_ceiling(int32_t qp) override;

 private:
  std::shared_ptr<FakeEncoderState> state_;
  uint32_t count_ = 0;
};

// A factory that makes FakeVideoEncoders on `state`.
std::unique_ptr<video::VideoEncoder> fake_encoder(const std::shared_ptr<FakeEncoderState>& state);

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nal_unit_types(ByteSpan access_unit);

}  // namespace hv::testing
