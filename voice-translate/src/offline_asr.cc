// The offline token-and-duration transducer: log-mel features of the whole
// range, one encoder run, then greedy decoding where the joint network picks
// one token and one frame skip per step, at most 10 tokens per frame.
#include <algorithm>
#include <array>
#include <vector>

#include "voice-translate/asr/log_mel.h"
#include "voice-translate/src/recognisers.h"
#include "voice-translate/asr/token_list.h"

namespace hv::vt {
namespace {

// Checked at load, so an empty list never reaches the size minus one that gives the blank id.
constexpr size_t kMinTokens = 100;
constexpr size_t kMinFrames = 10;  // 1,600 samples
// Sizes both the interface tables and the buffers of Decoding, so the two must change together; a
// state of shape {2, 1, 640} holds 1,280 floats.
constexpr size_t kDecoderWidth = 640;
constexpr int kMaxSymbolsPerFrame = 10;
constexpr int64_t kWidth = kDecoderWidth;

// The names here must equal the ones recognize passes to run, because the runtime matches tensors
// by name.
const ModelInterface& asr_encoder_interface() {
  static const ModelInterface kInterface{
      {{"audio_signal", ort::kElementFloat, shape({1, kMelBands, kAnyDim})},
       {"length", ort::kElementInt64, shape({1})}},
      {{"outputs", ort::kElementFloat, shape({1, kAnyDim, kAnyDim})},
       {"encoded_lengths", ort::kElementInt64, kAnyShape}}};
  return kInterface;
}

const ModelInterface& asr_decoder_interface() {
  static const ModelInterface kInterface{
      {{"targets", ort::kElementInt32, shape({1, 1})},
       {"target_length", ort::kElementInt32, shape({1})},
       {"states.1", ort::kElementFloat, shape({2, 1, kWidth})},
       {"onnx::Slice_3", ort::kElementFloat, shape({2, 1, kWidth})}},
      {{"outputs", ort::kElementFloat, kAnyShape},
       {"states", ort::kElementFloat, shape({2, 1, kWidth})},
       {"162", ort::kElementFloat, shape({2, 1, kWidth})}}};
  return kInterface;
}

// The last dimension is 1 because each run joins one encoder frame with one decoder output.
const ModelInterface& joiner_interface() {
  static const ModelInterface kInterface{
      {{"encoder_outputs", ort::kElementFloat, shape({1, kAnyDim, 1})},
       {"decoder_outputs", ort::kElementFloat, shape({1, kWidth, 1})}},
      {{"outputs", ort::kElementFloat, kAnyShape}}};
  return kInterface;
}

// Keeps a reference to the runtime, which must outlive it. All decoding state is local to
// recognize, so nothing carries over from one call to the next.
class TdtRecogniser final : public OfflineAsr {
 public:
  TdtRecogniser(const Runtime& rt, const std::string& folder, int threads)
      : rt_(rt),
        encoder_(rt, folder + "/encoder.int8.onnx", threads),
        decoder_(rt, folder + "/decoder.int8.onnx", 1),
        joiner_(rt, folder + "/joiner.int8.onnx", 1) {
    encoder_.check_interface(asr_encoder_interface());
    decoder_.check_interface(asr_decoder_interface());
    joiner_.check_interface(joiner_interface());
    auto tokens = read_token_list(folder + "/tokens.txt");
    if (!tokens || tokens->size() < kMinTokens) throw ModelError("tokens.txt");
    tokens_ = std::move(*tokens);
    // The blank is the last entry of the list: with 100 tokens it is id 99, and real tokens are 0
    // to 98.
    blank_ = static_cast<int32_t>(tokens_.size() - 1);
  }

  std::string recognize(std::span<const float> samples) override {
    LogMelFeatures mel = log_mel_features(samples);
    const size_t num_frames = mel.num_frames;
    if (num_frames < kMinFrames) return "";
    // Inputs of 129 to 248 frames are padded to 256, the shape the encoder handles best.
    const size_t padded = (num_frames >= 129 && num_frames <= 248) ? 256 : num_frames;
    // One row per mel band, each `padded` long. Rows are copied one by one because padding changes
    // the row stride; the tail of each row stays zero, so 200 frames leave 56 zeros per band.
    std::vector<float> signal(kMelBands * padded, 0.0f);
    for (size_t b = 0; b < kMelBands; ++b) {
      std::copy_n(&mel.features[b * num_frames], num_frames, &signal[b * padded]);
    }
    // The unpadded frame count, so that the encoder is told where the real input ends.
    int64_t length = static_cast<int64_t>(num_frames);
    const std::array<int64_t, 3> signal_shape = {1, static_cast<int64_t>(kMelBands), static_cast<int64_t>(padded)};
    const std::array<int64_t, 1> length_shape = {1};
    Value in_signal = Value::wrap_floats(rt_, signal, signal_shape);
    Value in_length = Value::wrap_int64s(rt_, std::span<int64_t>(&length, 1), length_shape);
    const char* in_names[] = {"audio_signal", "length"};
    const Value* ins[] = {&in_signal, &in_length};
    const char* out_names[] = {"outputs", "encoded_lengths"};
    std::vector<Value> out = encoder_.run(in_names, ins, out_names);
    const std::vector<int64_t> shape = out[0].shape();
    // Zero output frames are accepted and simply decode nothing, while a width of zero is refused.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] <= 0 || shape[2] < 0) throw ModelError("encoder output shape");
    const size_t width = static_cast<size_t>(shape[1]), out_frames = static_cast<size_t>(shape[2]);
    // Both spans point into the tensors held by `out`, which therefore has to live until the loop
    // ends.
    std::span<const float> frames = out[0].floats();
    std::span<const int64_t> lengths = out[1].int64s();
    if (frames.size() < width * out_frames || lengths.empty()) throw ModelError("encoder output shape");
    // Clamps the reported length to 0..out_frames, so a negative or too large value can't make the
    // loop read outside `frames`.
    const size_t num_decode = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(lengths[0], 0)), out_frames);

    Decoding d;
    // The first joiner call needs a decoder output, so the decoder is primed with the blank on
    // zeroed states.
    decoder_step(d, blank_);
    std::vector<float> frame(width);
    std::vector<int32_t> emitted;
    int on_frame = 0;
    for (size_t t = 0; t < num_decode;) {
      // The output is laid out width first, so the values of frame t lie out_frames apart and are
      // gathered into one contiguous column.
      for (size_t i = 0; i < width; ++i) frame[i] = frames[i * out_frames + t];
      const std::vector<float> scores = joiner(frame, d);
      // The scores hold one value per token, blank included, then one per possible skip. With
      // blank id 99 at least 101 are needed: 0 to 99 choose the token, and the index within the
      // rest is the number of frames to skip.
      if (scores.size() < static_cast<size_t>(blank_) + 2) throw ModelError("joiner output is shorter than the token list");
      const std::span<const float> all(scores);
      const int32_t token = static_cast<int32_t>(arg_max(all.first(static_cast<size_t>(blank_) + 1)));
      size_t skip = arg_max(all.subspan(static_cast<size_t>(blank_) + 1));
      // A blank leaves the decoder output and states as they were; only an emitted token advances
      // them.
      if (token != blank_) {
        emitted.push_back(token);
        decoder_step(d, token);
        ++on_frame;
      }
      // Guarantees progress. A blank with skip 0 would repeat the same inputs for ever, and a run
      // of tokens with skip 0 is cut at the tenth, which then moves on one frame.
      if (skip == 0 && (token == blank_ || on_frame >= kMaxSymbolsPerFrame)) skip = 1;
      if (skip > 0) on_frame = 0;
      // With skip 0 the same frame is joined again, now with the decoder output that follows the
      // new token. A skip past num_decode just ends the loop.
      t += skip;
    }
    return detokenize(emitted);
  }

 private:
  // Buffers of one recognition: decoder output and its two state layers.
  struct Decoding {
    std::vector<float> out = std::vector<float>(kDecoderWidth, 0.0f);
    std::vector<float> state1 = std::vector<float>(2 * kDecoderWidth, 0.0f);
    std::vector<float> state2 = std::vector<float>(2 * kDecoderWidth, 0.0f);
  };

  // Feeds one token with the current states and replaces output and states in `d`. The output
  // "states" returns as the next "states.1", and "162" as the next "onnx::Slice_3", so swapping
  // them would mix the two states.
  void decoder_step(Decoding& d, int32_t token) {
    int32_t target = token, target_len = 1;
    const std::array<int64_t, 2> target_shape = {1, 1};
    const std::array<int64_t, 1> len_shape = {1};
    const std::array<int64_t, 3> state_shape = {2, 1, static_cast<int64_t>(kDecoderWidth)};
    Value in_target = Value::wrap_int32s(rt_, std::span<int32_t>(&target, 1), target_shape);
    Value in_len = Value::wrap_int32s(rt_, std::span<int32_t>(&target_len, 1), len_shape);
    Value in_s1 = Value::wrap_floats(rt_, d.state1, state_shape);
    Value in_s2 = Value::wrap_floats(rt_, d.state2, state_shape);
    const char* in_names[] = {"targets", "target_length", "states.1", "onnx::Slice_3"};
    const Value* ins[] = {&in_target, &in_len, &in_s1, &in_s2};
    const char* out_names[] = {"outputs", "states", "162"};
    std::vector<Value> out = decoder_.run(in_names, ins, out_names);
    copy_exact(out[0].floats(), d.out, "decoder outputs");
    copy_exact(out[1].floats(), d.state1, "decoder states");
    copy_exact(out[2].floats(), d.state2, "decoder states");
  }

  // Returns a copy, because the output tensor is released when `out` goes out of scope. The
  // arguments aren't const only because wrap_floats takes a mutable span.
  std::vector<float> joiner(std::vector<float>& frame, Decoding& d) {
    const std::array<int64_t, 3> enc_shape = {1, static_cast<int64_t>(frame.size()), 1};
    const std::array<int64_t, 3> dec_shape = {1, static_cast<int64_t>(kDecoderWidth), 1};
    Value in_enc = Value::wrap_floats(rt_, frame, enc_shape);
    Value in_dec = Value::wrap_floats(rt_, d.out, dec_shape);
    const char* in_names[] = {"encoder_outputs", "decoder_outputs"};
    const Value* ins[] = {&in_enc, &in_dec};
    const char* out_names[] = {"outputs"};
    std::vector<Value> out = joiner_.run(in_names, ins, out_names);
    std::span<const float> scores = out[0].floats();
    return {scores.begin(), scores.end()};
  }

  // Copies the first dst.size() values of an output; a shorter output is the model's fault.
  static void copy_exact(std::span<const float> src, std::vector<float>& dst, const char* what) {
    // A longer output passes and its extra values are ignored; `dst` keeps its size, which the
    // next run's input shape relies on.
    if (src.size() < dst.size()) throw ModelError(std::string(what) + " too short");
    std::copy_n(src.begin(), dst.size(), dst.begin());
  }

  // The ids index tokens_ unchecked: each comes from an arg_max over the token scores, and the
  // blank is never emitted.
  std::string detokenize(const std::vector<int32_t>& ids) const {
    std::string joined;
    for (int32_t id : ids) joined += tokens_[static_cast<size_t>(id)];
    return word_marks_to_spaces(joined, false);
  }

  const Runtime& rt_;
  Session encoder_, decoder_, joiner_;
  std::vector<std::string> tokens_;
  int32_t blank_ = 0;
};

}  // namespace

std::unique_ptr<OfflineAsr> offline_asr_load(const Runtime& rt, const std::string& folder, int threads) {
  return std::make_unique<TdtRecogniser>(rt, folder, threads);
}

}  // namespace hv::vt
