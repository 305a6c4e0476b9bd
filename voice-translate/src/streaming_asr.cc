// The cache-aware streaming transducer: pre-emphasised samples are buffered,
// cut into log-mel frames, and encoded chunk by chunk with the attention,
// convolution and subsampling caches carried from chunk to chunk; each
// encoder frame is decoded greedily with at most max_symbols symbols.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/file_io.h"
#include "voice-translate/asr/log_mel.h"
#include "voice-translate/src/recognisers.h"
#include "voice-translate/asr/stream_transcript.h"
#include "voice-translate/asr/token_list.h"

namespace hv::vt {
namespace {

// The cache shapes are built on this value, so read_config refuses a model whose "left" differs.
constexpr int64_t kLeftContext = 56;  // attention cache frames
// A subsampling cache is {1, channels, time, width}: two time steps go into
// the first chunk, one into each later chunk, and one comes out.
struct SubCache {
  // One time step is channels * width floats. For kSub1 that is 256 * 68 = 17,408, so the first
  // chunk takes 34,816.
  int64_t channels, width;
  constexpr size_t step_len() const { return static_cast<size_t>(channels * width); }
  constexpr std::array<int64_t, 4> dims(int64_t time) const { return {1, channels, time, width}; }
};
constexpr SubCache kSub0{1, 131}, kSub1{256, 68}, kSub2{256, 36};
constexpr size_t kMaxModelJsonLen = 1u << 20;
// 2^26 floats, or 256 MiB, for one cache.
constexpr int64_t kMaxCacheFloats = int64_t{1} << 26;
constexpr size_t kTrimSamples = 16'000;  // compact the buffer once 1 s in front is unused

struct ModelConfig {
  int32_t blank = 0, layers = 0, heads = 0, head_dim = 0, hidden = 0, conv_left = 0, joint = 0;
  int32_t max_symbols = 10;
  int64_t prompt_en = 0, prompt_ru = 0, prompt_auto = 0;
};

// Throws ModelError for an unreadable file, bad JSON, a missing key or a size out of range, so the
// constructor can allocate from these numbers without checking them again.
ModelConfig read_config(const std::string& path) {
  auto bytes = read_file(path, kMaxModelJsonLen);
  if (!bytes) throw ModelError("model.json: " + bytes.error());
  ModelConfig c;
  try {
    const nlohmann::json j = nlohmann::json::parse(*bytes);
    // A missing key makes at() throw a JSON exception, which is turned into a ModelError below.
    // The ModelError thrown here is not caught by that handler and passes through as it is.
    auto need = [&](const nlohmann::json& obj, const char* key) -> int32_t {
      const nlohmann::json& v = obj.at(key);
      if (!v.is_number()) throw ModelError(std::string("model.json: ") + key + " is not a number");
      return v.get<int32_t>();
    };
    c.blank = need(j, "blank");
    c.layers = need(j, "layers");
    c.heads = need(j, "heads");
    c.head_dim = need(j, "head_dim");
    c.hidden = need(j, "hidden");
    c.conv_left = need(j, "conv_left");
    c.joint = need(j, "joint");
    if (j.contains("max_symbols")) c.max_symbols = need(j, "max_symbols");
    const nlohmann::json& prompts = j.at("prompts");
    c.prompt_en = need(prompts, "en");
    c.prompt_ru = need(prompts, "ru");
    c.prompt_auto = need(prompts, "auto");
    if (need(j, "left") != kLeftContext) throw ModelError("model.json left");
  } catch (const nlohmann::json::exception& e) {
    throw ModelError(std::string("model.json: ") + e.what());
  }
  // Widening the first factor keeps the products out of 32-bit arithmetic. With 24 layers, 8 heads
  // and head_dim 128, attention is 24 * 8 * 56 * 128 = 1,376,256 floats.
  const int64_t attention = int64_t{c.layers} * c.heads * kLeftContext * c.head_dim;
  const int64_t conv = int64_t{c.layers} * c.hidden * c.conv_left;
  if (c.blank < 0 || c.layers <= 0 || c.heads <= 0 || c.head_dim <= 0 || c.hidden <= 0 || c.conv_left <= 0 ||
      c.joint <= 0 || c.joint > kMaxCacheFloats || attention > kMaxCacheFloats || conv > kMaxCacheFloats) {
    throw ModelError("model.json: sizes out of range");
  }
  return c;
}

// The three models as the recogniser runs them, with the cache sizes of model.json.
void check_interfaces(const Session& encoder, const Session& decoder, const Session& joiner, const ModelConfig& c) {
  constexpr int kF = ort::kElementFloat, kI = ort::kElementInt64;
  // The attention and convolution caches have the same shape going in and coming out, because
  // encode_chunk writes each output back over the vector it was fed from. The subsampling caches
  // differ: their input time is left open for 2 or 1 steps, while the output has 1.
  const auto kv = shape({c.layers, 1, c.heads, kLeftContext, c.head_dim});
  const auto conv = shape({c.layers, 1, c.hidden, c.conv_left});
  encoder.check_interface({{{"mel", kF, shape({1, kAnyDim, kMelBands})},
                            {"k_cache", kF, kv},
                            {"v_cache", kF, kv},
                            {"conv_cache", kF, conv},
                            {"valid", kI, shape({})},
                            {"sub_c0", kF, shape_of(kSub0.dims(kAnyDim))},
                            {"sub_c1", kF, shape_of(kSub1.dims(kAnyDim))},
                            {"sub_c2", kF, shape_of(kSub2.dims(kAnyDim))},
                            {"prompt", kI, shape({1})}},
                           {{"enc", kF, shape({1, kAnyDim, c.joint})},
                            {"k_cache_out", kF, kv},
                            {"v_cache_out", kF, kv},
                            {"conv_cache_out", kF, conv},
                            {"sub_c0_out", kF, shape_of(kSub0.dims(1))},
                            {"sub_c1_out", kF, shape_of(kSub1.dims(1))},
                            {"sub_c2_out", kF, shape_of(kSub2.dims(1))}}});
  const auto state = shape({2, 1, c.joint});
  decoder.check_interface({{{"token", kI, shape({1, 1})}, {"h", kF, state}, {"c", kF, state}},
                           {{"dec", kF, kAnyShape}, {"h_out", kF, state}, {"c_out", kF, state}}});
  joiner.check_interface({{{"enc", kF, shape({1, c.joint})}, {"dec", kF, shape({1, c.joint})}},
                          {{"logits", kF, kAnyShape}}});
}

// Mel frames taken by the first chunk of a stream and by each one after it.
struct ChunkFrames {
  int first, later;
};

// A frame is 10 ms, so later chunks take chunk_ms / 10 frames and the first takes seven fewer: 160
// ms gives 16 and 9. Other lengths act as 320 ms.
ChunkFrames chunk_frames(int chunk_ms) {
  switch (chunk_ms) {
    case 80: return {1, 8};
    case 160: return {9, 16};
    case 560: return {49, 56};
    case 1120: return {105, 112};
    default: return {25, 32};
  }
}

// Everything the encoder and the prediction network carry between chunks.
struct EncoderState {
  // Kept as plain values so that finish_segment can copy the whole state and decode ahead on the
  // copy.
  std::vector<float> k, v, conv, sub0, sub1, sub2;
  // Filled frames of the attention cache, from 0 after a reset up to kLeftContext.
  int64_t valid = 0;
  // dec is the prediction network's latest output, which the joiner reads; h and c are its
  // recurrent state, fed back on the next step.
  std::vector<float> dec, h, c;
  // Mel frames already encoded since the reset, and so the index of the next one.
  int32_t frame_counter = 0;
  bool first_chunk = true;
  int64_t sub_time() const { return first_chunk ? 2 : 1; }
};

void copy_output(const Value& out, std::vector<float>& dst, const char* name) {
  std::span<const float> src = out.floats();
  // The destination's size is the expected size, so it must be set before the call. A mismatch
  // throws before anything is written to it.
  if (src.size() != dst.size()) throw ModelError(std::string(name) + ": unexpected size");
  std::copy(src.begin(), src.end(), dst.begin());
}

class CacheAwareTransducer final : public StreamingAsr {
 public:
  // The order matters. The interfaces are checked before any model runs, and the token table is
  // filled before the transcript is reset. reset_caches comes last because it already runs the
  // decoder once, so a decoder that can't run fails at loading.
  CacheAwareTransducer(const Runtime& rt, const std::string& folder, int threads, const Clock& clock)
      : rt_(rt),
        clock_(clock),
        encoder_(rt, folder + "/encoder.int8.onnx", threads),
        decoder_(rt, folder + "/decoder.onnx", 1),
        joiner_(rt, folder + "/joiner.onnx", 1),
        cfg_(read_config(folder + "/model.json")),
        transcript_(table_) {
    check_interfaces(encoder_, decoder_, joiner_, cfg_);
    auto tokens = read_token_list(folder + "/tokens.txt");
    // The blank must be the last id: a blank of 100 needs exactly 101 entries.
    if (!tokens || tokens->size() != static_cast<size_t>(cfg_.blank) + 1) throw ModelError("tokens.txt");
    table_.texts = std::move(*tokens);
    table_.blank = cfg_.blank;
    table_.boundary_ids = boundary_token_ids(table_.texts);
    set_chunk(320);
    prompt_ = cfg_.prompt_en;
    transcript_.reset();
    reset_caches();
  }

  int64_t prompt_for_lang(std::string_view lang) const override {
    if (lang == "en") return cfg_.prompt_en;
    if (lang == "ru") return cfg_.prompt_ru;
    return cfg_.prompt_auto;
  }

  void stream_reset(int chunk_ms, int64_t prompt) override {
    set_chunk(chunk_ms);
    prompt_ = prompt;
    samples_.clear();
    dropped_ = 0;
    // The first sample of a new stream has no predecessor and is stored unfiltered.
    has_last_raw_ = false;
    transcript_.reset();
    reset_caches();
  }

  void push_audio(std::span<const float> samples) override {
    for (float x : samples) {
      // The filter uses the previous raw sample, not the filtered one, and keeps it between calls,
      // so the result doesn't depend on how the audio was split.
      samples_.push_back(has_last_raw_ ? x - kPreEmphasis * last_raw_ : x);
      last_raw_ = x;
      has_last_raw_ = true;
    }
  }

  // If encoding throws, the frame counter has already moved on and the caches may be partly
  // replaced, so the stream can't be continued reliably; stream_reset rebuilds all of it.
  ChunkRun process_chunks() override {
    ChunkRun run;
    std::vector<int32_t> tokens;
    while (true) {
      const int n = state_.first_chunk ? frames_.first : frames_.later;
      // At 320 ms the first chunk needs 25 frames, reached at 256 + 24 * 160 = 4,096 samples. The
      // second needs 57 in total, reached at 9,216.
      if (frames_available() < static_cast<uint64_t>(state_.frame_counter) + static_cast<uint64_t>(n)) break;
      const auto start = clock_.now();
      std::vector<float> block(static_cast<size_t>(n) * kMelBands);
      for (int j = 0; j < n; ++j) compute_frame(state_.frame_counter + j, &block[static_cast<size_t>(j) * kMelBands]);
      state_.frame_counter += n;
      tokens.clear();
      encode_chunk(state_, block, n, tokens);
      for (int32_t id : tokens) transcript_.accept(id);
      // The next frame starts 256 samples before its centre at frame_counter * 160, and what lies
      // before that start is no longer read. At 320 ms the count after four chunks is 121, so 121
      // * 160 - 256 = 19,104 samples go at once; after three chunks, 13,984 is still under the
      // limit.
      const int64_t unused = int64_t{state_.frame_counter} * 160 - static_cast<int64_t>(dropped_) - 256;
      if (unused > static_cast<int64_t>(kTrimSamples)) {
        const size_t drop = std::min(static_cast<size_t>(unused), samples_.size());
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
        // Grows by exactly what was erased, so dropped_ + samples_.size() remains the number of
        // samples pushed since the reset.
        dropped_ += drop;
      }
      ++run.num_chunks;
      run.ms += std::chrono::duration<double, std::milli>(clock_.now() - start).count();
    }
    return run;
  }

  std::string current_text() const override { return detokenize(transcript_.tokens()); }

  Final finish_segment() override {
    const auto start = clock_.now();
    // Everything below advances the copy. The running state later encodes the same tail again,
    // together with the audio that follows it.
    EncoderState copy = state_;
    const uint64_t pushed = dropped_ + samples_.size();
    // Counts frames whose centre lies within the audio, even where the right half is missing. That
    // is more than frames_available gives, and compute_frame fills the missing part with zeros.
    const int64_t audio_frames = static_cast<int64_t>(pushed / kHopLen) + 1;
    int64_t e = copy.frame_counter;
    std::vector<int32_t> flush;
    // The value of a mel band at the log floor, used for frames past the end of the audio.
    const float silent = static_cast<float>(std::log(kLogFloor));
    // Example at 320 ms with 5,000 samples pushed: one chunk of 25 frames is done and audio_frames
    // is 32. The first pass encodes frames 25 to 56, of which 25 to 31 hold audio and the rest are
    // silent. The second pass encodes 57 to 88, all silent.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0 && e >= audio_frames) continue;
      // Read on every pass, since encode_chunk clears first_chunk on the copy. A cut before the
      // first full chunk therefore uses the short size once and the long one after it.
      const int n = copy.first_chunk ? frames_.first : frames_.later;
      std::vector<float> block(static_cast<size_t>(n) * kMelBands, silent);
      for (int j = 0; j < n && e + j < audio_frames; ++j) {
        compute_frame(e + j, &block[static_cast<size_t>(j) * kMelBands]);
      }
      encode_chunk(copy, block, n, flush);
      e += n;
    }
    // The flushed tokens go to cut instead of accept, because they come from the look-ahead copy
    // and not from the running stream.
    const std::vector<int32_t> final_tokens = transcript_.cut(flush);
    Final f;
    f.ms = std::chrono::duration<double, std::milli>(clock_.now() - start).count();
    f.text = detokenize(final_tokens);
    return f;
  }

  int chunk_ms() const override { return chunk_ms_; }
  const std::string& lang() const override { return transcript_.lang(); }

 private:
  void set_chunk(int chunk_ms) {
    chunk_ms_ = chunk_ms;
    frames_ = chunk_frames(chunk_ms);
  }

  // Counts frames whose whole window has arrived. Frame k needs 256 samples past its centre at k *
  // kHopLen, so with a hop of 160, 255 samples give no frame, 256 give one and 416 give two.
  uint64_t frames_available() const {
    const uint64_t pushed = dropped_ + samples_.size();
    return pushed < 256 ? 0 : (pushed - 256) / kHopLen + 1;
  }

  // Log-mel frame k (from the reset) into out[0..127]; samples dropped or not
  // yet pushed count as 0.
  void compute_frame(int64_t k, float* out) const {
    std::array<float, kFftLen> raw{};
    // The window is centred on k * kHopLen, so frame 0 starts at -256 and its first 256 values
    // stay 0.
    const int64_t first = k * static_cast<int64_t>(kHopLen) - 256;
    const int64_t held_from = static_cast<int64_t>(dropped_);
    const int64_t held_to = held_from + static_cast<int64_t>(samples_.size());
    for (size_t j = 0; j < kFftLen; ++j) {
      const int64_t i = first + static_cast<int64_t>(j);
      // samples_ begins at stream position dropped_, so a stream position has to be shifted by it
      // to index the buffer.
      if (i >= held_from && i < held_to) raw[j] = samples_[static_cast<size_t>(i - held_from)];
    }
    mel_frame(raw, std::span<float, kMelBands>(out, kMelBands));
  }

  // Also sets the vector sizes that copy_output later checks against, so it must run before the
  // first encode_chunk or decoder_step.
  void reset_caches() {
    const size_t attention = static_cast<size_t>(cfg_.layers) * cfg_.heads * kLeftContext * cfg_.head_dim;
    state_.k.assign(attention, 0.0f);
    state_.v.assign(attention, 0.0f);
    state_.conv.assign(static_cast<size_t>(cfg_.layers) * cfg_.hidden * cfg_.conv_left, 0.0f);
    // Two time steps for the first chunk. encode_chunk shrinks these vectors to one step once that
    // chunk has run.
    state_.sub0.assign(2 * kSub0.step_len(), 0.0f);
    state_.sub1.assign(2 * kSub1.step_len(), 0.0f);
    state_.sub2.assign(2 * kSub2.step_len(), 0.0f);
    state_.valid = 0;
    const size_t joint = static_cast<size_t>(cfg_.joint);
    state_.dec.assign(joint, 0.0f);
    state_.h.assign(2 * joint, 0.0f);
    state_.c.assign(2 * joint, 0.0f);
    state_.frame_counter = 0;
    state_.first_chunk = true;
    // Feeds the blank as start symbol, so that dec holds a real prediction before the first joiner
    // call. It needs the zeroed h and c from above.
    decoder_step(state_, cfg_.blank);
  }

  // Encodes one block of n frames on `st` and appends the decoded token ids.
  void encode_chunk(EncoderState& st, std::vector<float>& block, int n, std::vector<int32_t>& tokens) {
    // Read before first_chunk is cleared below, so that the shapes match the current vector sizes:
    // kSub0 goes in as 262 floats on the first chunk and 131 after it.
    const int64_t s = st.sub_time();
    const std::array<int64_t, 3> mel_shape = {1, n, static_cast<int64_t>(kMelBands)};
    const std::array<int64_t, 5> kv_shape = {cfg_.layers, 1, cfg_.heads, kLeftContext, cfg_.head_dim};
    const std::array<int64_t, 4> conv_shape = {cfg_.layers, 1, cfg_.hidden, cfg_.conv_left};
    const std::array<int64_t, 4> sub0_shape = kSub0.dims(s), sub1_shape = kSub1.dims(s), sub2_shape = kSub2.dims(s);
    const std::array<int64_t, 1> prompt_shape = {1};
    int64_t prompt = prompt_;
    Value in_mel = Value::wrap_floats(rt_, block, mel_shape);
    Value in_k = Value::wrap_floats(rt_, st.k, kv_shape);
    Value in_v = Value::wrap_floats(rt_, st.v, kv_shape);
    Value in_conv = Value::wrap_floats(rt_, st.conv, conv_shape);
    // The empty shape makes this a scalar, as the encoder's interface requires; the prompt is a
    // vector of one.
    Value in_valid = Value::wrap_int64s(rt_, std::span<int64_t>(&st.valid, 1), {});
    Value in_sub0 = Value::wrap_floats(rt_, st.sub0, sub0_shape);
    Value in_sub1 = Value::wrap_floats(rt_, st.sub1, sub1_shape);
    Value in_sub2 = Value::wrap_floats(rt_, st.sub2, sub2_shape);
    Value in_prompt = Value::wrap_int64s(rt_, std::span<int64_t>(&prompt, 1), prompt_shape);
    const char* in_names[] = {"mel", "k_cache", "v_cache", "conv_cache", "valid", "sub_c0", "sub_c1", "sub_c2", "prompt"};
    const Value* ins[] = {&in_mel, &in_k, &in_v, &in_conv, &in_valid, &in_sub0, &in_sub1, &in_sub2, &in_prompt};
    const char* out_names[] = {"enc",        "k_cache_out", "v_cache_out", "conv_cache_out",
                               "sub_c0_out", "sub_c1_out",  "sub_c2_out"};
    std::vector<Value> out = encoder_.run(in_names, ins, out_names);

    const std::vector<int64_t> enc_shape = out[0].shape();
    // The number of encoder frames is left open by the interface check, so it is taken from the
    // result, and the size is verified before the decode loop indexes by it.
    if (enc_shape.size() != 3 || enc_shape[1] < 0 || enc_shape[2] != cfg_.joint) throw ModelError("enc: unexpected shape");
    const size_t num_frames = static_cast<size_t>(enc_shape[1]);
    const size_t joint = static_cast<size_t>(cfg_.joint);
    std::span<const float> enc = out[0].floats();
    if (enc.size() < num_frames * joint) throw ModelError("enc: unexpected size");
    copy_output(out[1], st.k, "k_cache_out");
    copy_output(out[2], st.v, "v_cache_out");
    copy_output(out[3], st.conv, "conv_cache_out");
    // The output has one time step, so the vectors must shrink before copy_output compares sizes.
    // On later chunks this changes nothing.
    st.sub0.resize(kSub0.step_len());
    st.sub1.resize(kSub1.step_len());
    st.sub2.resize(kSub2.step_len());
    copy_output(out[4], st.sub0, "sub_c0_out");
    copy_output(out[5], st.sub1, "sub_c1_out");
    copy_output(out[6], st.sub2, "sub_c2_out");
    st.first_chunk = false;
    // The cache holds at most kLeftContext frames: 54 valid plus 4 new gives 56, not 58.
    st.valid = std::min<int64_t>(st.valid + static_cast<int64_t>(num_frames), kLeftContext);

    std::vector<float> frame(joint);
    for (size_t t = 0; t < num_frames; ++t) {
      std::copy_n(enc.begin() + static_cast<std::ptrdiff_t>(t * joint), joint, frame.begin());
      // Several tokens may come from one frame. Each one updates the prediction network, so the
      // next joiner call sees the same frame with a new dec. The limit stops a frame that would
      // keep yielding tokens.
      for (int sym = 0; sym < cfg_.max_symbols; ++sym) {
        const int32_t k = joiner(st, frame);
        // A blank moves on to the next frame without touching the prediction network, whose state
        // carries over into the next chunk.
        if (k == cfg_.blank) break;
        tokens.push_back(k);
        decoder_step(st, k);
      }
    }
  }

  // Scores one encoder frame against the current prediction and gives the id with the highest
  // logit.
  int32_t joiner(EncoderState& st, std::vector<float>& frame) {
    const std::array<int64_t, 2> shape = {1, cfg_.joint};
    Value in_enc = Value::wrap_floats(rt_, frame, shape);
    Value in_dec = Value::wrap_floats(rt_, st.dec, shape);
    const char* in_names[] = {"enc", "dec"};
    const Value* ins[] = {&in_enc, &in_dec};
    const char* out_names[] = {"logits"};
    std::vector<Value> out = joiner_.run(in_names, ins, out_names);
    std::span<const float> logits = out[0].floats();
    // The interface check accepts any shape for the logits, and an empty one has no highest entry.
    if (logits.empty()) throw ModelError("logits: empty");
    return static_cast<int32_t>(arg_max(logits));
  }

  // Advances the prediction network by one token, replacing dec, h and c together. h and c hold 2
  // * joint floats each, as state_shape says.
  void decoder_step(EncoderState& st, int32_t token) {
    int64_t id = token;
    const std::array<int64_t, 2> token_shape = {1, 1};
    const std::array<int64_t, 3> state_shape = {2, 1, cfg_.joint};
    Value in_token = Value::wrap_int64s(rt_, std::span<int64_t>(&id, 1), token_shape);
    Value in_h = Value::wrap_floats(rt_, st.h, state_shape);
    Value in_c = Value::wrap_floats(rt_, st.c, state_shape);
    const char* in_names[] = {"token", "h", "c"};
    const Value* ins[] = {&in_token, &in_h, &in_c};
    const char* out_names[] = {"dec", "h_out", "c_out"};
    std::vector<Value> out = decoder_.run(in_names, ins, out_names);
    copy_output(out[0], st.dec, "dec");
    copy_output(out[1], st.h, "h_out");
    copy_output(out[2], st.c, "c_out");
  }

  std::string detokenize(std::span<const int32_t> ids) const {
    auto text = stream_detokenize(ids, table_);
    // A token that stands for a byte but can't be read as one makes the whole text fail instead of
    // being left out.
    if (!text) throw ModelError("byte token is not hexadecimal");
    return std::move(*text);
  }

  // Held by reference, so the runtime and the clock must both outlive the recogniser.
  const Runtime& rt_;
  const Clock& clock_;
  Session encoder_, decoder_, joiner_;
  const ModelConfig cfg_;
  // Declared before transcript_, which is constructed from it; members are initialised in
  // declaration order.
  TokenTable table_;
  StreamTranscript transcript_;
  int chunk_ms_ = 320;
  ChunkFrames frames_{25, 32};
  int64_t prompt_ = 0;
  std::vector<float> samples_;  // pre-emphasised, from sample dropped_ on
  uint64_t dropped_ = 0;
  float last_raw_ = 0.0f;
  bool has_last_raw_ = false;
  EncoderState state_;
};

}  // namespace

// The returned recogniser is ready for audio without a stream_reset: it starts with 320 ms chunks
// and the "en" prompt.
std::unique_ptr<StreamingAsr> streaming_asr_load(const Runtime& rt, const std::string& folder, int threads,
                                                 const Clock& clock) {
  return std::make_unique<CacheAwareTransducer>(rt, folder, threads, clock);
}

}  // namespace hv::vt
