/*
 * Scores 512-sample frames with a recurrent ONNX model. The constructor checks the model's tensors
 * against the expected interface; prob() then feeds the saved context, the frame and the saved
 * state, and keeps the new context and state for the next call. Frames therefore have to come in
 * stream order, with reset() between unrelated streams.
 */
#include "voice-translate/src/vad.h"

#include <algorithm>

namespace hv::vt {
namespace {

constexpr int64_t kInputShape[] = {1, kVadContextLen + kVadFrameLen};
constexpr int64_t kStateShape[] = {2, 1, 128};
static_assert(static_cast<size_t>(kStateShape[0] * kStateShape[1] * kStateShape[2]) == kVadStateLen);

const ModelInterface& vad_interface() {
  static const ModelInterface kInterface{
      {{"input", ort::kElementFloat, shape_of(kInputShape)},
       {"state", ort::kElementFloat, shape_of(kStateShape)},
       {"sr", ort::kElementInt64, shape({})}},
      {{"output", ort::kElementFloat, kAnyShape}, {"stateN", ort::kElementFloat, shape_of(kStateShape)}}};
  return kInterface;
}

}  // namespace

Vad::Vad(const Runtime& rt, const std::string& model_path) : rt_(rt), session_(rt, model_path, 1) {
  session_.check_interface(vad_interface());
}

void Vad::reset() {
  state_.fill(0);
  context_.fill(0);
}

float Vad::prob(std::span<const float, kVadFrameLen> frame) {
  std::array<float, kVadContextLen + kVadFrameLen> input;
  std::copy(context_.begin(), context_.end(), input.begin());
  std::copy(frame.begin(), frame.end(), input.begin() + kVadContextLen);
  // Samples 448..511 of this frame become the next call's context. This has to follow the first
  // copy, which still needs the old one.
  std::copy(frame.end() - kVadContextLen, frame.end(), context_.begin());

  int64_t sample_rate = 16000;
  Value in = Value::wrap_floats(rt_, input, kInputShape);
  Value state = Value::wrap_floats(rt_, state_, kStateShape);
  Value sr = Value::wrap_int64s(rt_, std::span<int64_t>(&sample_rate, 1), {});
  static constexpr const char* kIn[] = {"input", "state", "sr"};
  static constexpr const char* kOut[] = {"output", "stateN"};
  const Value* inputs[] = {&in, &state, &sr};
  std::vector<Value> out = session_.run(kIn, inputs, kOut);
  std::span<const float> p = out[0].floats();
  std::span<const float> next = out[1].floats();
  // Checked before the copy below: state_ holds exactly 256 floats, and a longer output would
  // write past its end.
  if (p.empty() || next.size() != kVadStateLen) throw ModelError("vad: unexpected output shape");
  std::copy(next.begin(), next.end(), state_.begin());
  return p[0];
}

}  // namespace hv::vt
