/*
 * Builds H.264-shaped byte strings in place of encoding, driven by a state object that the test
 * shares with its encoders. The rate and QP ceiling set on an encoder are stored in that state and
 * copied into the record of each later encode, so encoders on one state share them. The state's
 * mutex is held through each encoder call, the clock advance included.
 */
#include "testing/video/fake_video_encoder.h"

#include <algorithm>

namespace hv::testing {
namespace {

// The sum wraps within seven bits: fill 0x7E gives a body of 0xFE, 0xFF, 0x80 and so on.
void put_nal(Bytes& out, uint8_t head, size_t body_len, uint8_t fill) {
  out.insert(out.end(), {0, 0, 0, 1, head});
  // Bytes with the top bit set never form a start code or need emulation prevention.
  for (size_t i = 0; i < body_len; ++i) out.push_back(static_cast<uint8_t>(0x80 | ((fill + i) & 0x7F)));
}

}  // namespace

std::vector<FakeEncode> FakeEncoderState::take_encodes() {
  MutexLock lock(mu);
  return std::exchange(encodes, {});
}

size_t FakeEncoderState::num_encodes() {
  MutexLock lock(mu);
  return encodes.size();
}

FakeVideoEncoder::FakeVideoEncoder(std::shared_ptr<FakeEncoderState> state) : state_(std::move(state)) {
  MutexLock lock(state_->mu);
  ++state_->made;
}

std::string FakeVideoEncoder::name() const {
  MutexLock lock(state_->mu);
  return state_->name;
}

bool FakeVideoEncoder::is_hardware() const {
  MutexLock lock(state_->mu);
  return state_->hardware;
}

void FakeVideoEncoder::set_rate(uint32_t bps, float fps) {
  MutexLock lock(state_->mu);
  state_->bps = bps;
  state_->fps = fps;
}

int32_t FakeVideoEncoder::set_qp_ceiling(int32_t qp) {
  MutexLock lock(state_->mu);
  state_->qp = static_cast<uint32_t>(qp);
  return qp;
}

video::EncodeResult FakeVideoEncoder::encode(const video::I420Frame& frame, bool key, uint64_t timestamp_ms) {
  MutexLock lock(state_->mu);
  // Recorded before the scripted outcomes below, so a failed or empty encode is logged and takes
  // clock time too.
  state_->encodes.push_back({frame.width, frame.height, key, timestamp_ms, state_->bps, state_->fps, state_->qp});
  if (state_->clock) state_->clock->advance(state_->encode_time);
  if (state_->failure) return Unexpected(*state_->failure);
  if (state_->no_output) return std::optional<video::EncodedFrame>();
  // Advances only when a picture is given out, so neighbouring pictures differ in their slice
  // bytes.
  const uint8_t fill = static_cast<uint8_t>(count_++);
  video::EncodedFrame pic;
  pic.keyframe = key;
  size_t left = std::max<size_t>(state_->picture_len, 24);
  if (key) {
    put_nal(pic.data, 0x67, 8, 0x42);  // SPS
    put_nal(pic.data, 0x68, 3, 0x4E);  // PPS
    put_nal(pic.data, 0x65, left - pic.data.size() - 5, fill);  // IDR slice
  } else {
    put_nal(pic.data, 0x41, left - 5, fill);  // non-IDR slice
  }
  return std::optional<video::EncodedFrame>(std::move(pic));
}

std::unique_ptr<video::VideoEncoder> fake_encoder(const std::shared_ptr<FakeEncoderState>& state) {
  return std::make_unique<FakeVideoEncoder>(state);
}

// Searching for 0, 0, 1 finds 3-byte and 4-byte start codes alike. The low five bits are the type:
// 0x67 gives 7, 0x65 gives 5, 0x41 gives 1.
std::vector<int> nal_unit_types(ByteSpan au) {
  std::vector<int> out;
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) out.push_back(au[i + 3] & 0x1F);
  }
  return out;
}

}  // namespace hv::testing
